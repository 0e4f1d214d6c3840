#!/usr/bin/env bash
# Installs the Debian packages that the given jobs need and that are missing,
# as tools/packages.txt lists them:
#   tools/install-packages.sh build [test extra]
# Nothing is done when all are installed. As root it runs apt-get itself;
# otherwise through sudo when there is one, and without sudo it names the
# missing packages and the command to install them, and fails. On a system
# without dpkg it names the packages to check and goes on.
# KVR_PACKAGE_LIST names another list (the tests use a small one).
set -euo pipefail
here="${BASH_SOURCE[0]%/*}"
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
list="${KVR_PACKAGE_LIST:-$here/packages.txt}"
say() { echo "install-packages: $*" >&2; }

[ "$#" -gt 0 ] || { say "usage: install-packages.sh JOB... (jobs: build, test, extra)"; exit 2; }
wanted=()
known_jobs=" build test extra "
for job in "$@"; do
  case "$known_jobs" in *" $job "*) ;; *) say "unknown job '$job' (jobs: build, test, extra)"; exit 2 ;; esac
done

line_number=0
while read -r package jobs || [ -n "$package" ]; do
  line_number=$((line_number + 1))
  case "$package" in '' | '#'*) continue ;; esac
  [ -n "$jobs" ] || { say "$list:$line_number: '$package' names no job"; exit 2; }
  for job in $jobs; do
    case "$known_jobs" in *" $job "*) ;; *) say "$list:$line_number: unknown job '$job'"; exit 2 ;; esac
    for asked in "$@"; do
      if [ "$job" = "$asked" ]; then
        wanted+=("$package")
        continue 3
      fi
    done
  done
done <"$list"

if ! command -v dpkg-query >/dev/null 2>&1; then
  say "not a Debian system (no dpkg-query): make sure these are installed: ${wanted[*]}"
  exit 0
fi
missing=()
for package in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
else
  say "missing Debian packages: ${missing[*]}"
  say "install them as root, then run this again: apt-get install ${missing[*]}"
  exit 1
fi
say "installing the missing Debian packages: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
