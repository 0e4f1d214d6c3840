#!/usr/bin/env bash
# tools/install-packages.sh on a simulated machine: dpkg-query, apt-get, id and
# sudo are stand-ins on a PATH that holds nothing else, so that "installed",
# "root" and "sudo present" are what each case says.
#   install_packages_test.sh tools/install-packages.sh tools/packages.txt
set -uo pipefail
installer="$1"
real_list="$2"
bash="$(command -v bash)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/list.txt" <<'EOF'
# a comment, then a blank line

compiler    build
library     build test
runner      test
emulator    extra
EOF

mkdir "$work/bin" "$work/bin-sudo"
# Installed: the packages named in FAKE_INSTALLED.
cat >"$work/bin/dpkg-query" <<'EOF'
#!BASH
package="${@: -1}"
case " $FAKE_INSTALLED " in
  *" $package "*) printf 'install ok installed' ;;
  *) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;;
esac
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!BASH
echo "apt-get $* [frontend=${DEBIAN_FRONTEND:-}]" >>"$FAKE_LOG"
EOF
printf '#!BASH\necho "$FAKE_UID"\n' >"$work/bin/id"
cp "$work/bin/"* "$work/bin-sudo/"
cat >"$work/bin-sudo/sudo" <<'EOF'
#!BASH
echo "sudo $1" >>"$FAKE_LOG"
# sudo VAR=value command...: the assignment reaches the command.
export "$1"; shift
"$@"
EOF
sed -i "s|^#!BASH|#!$bash|" "$work"/bin*/*
chmod +x "$work"/bin*/*

# run PATH_DIR UID INSTALLED JOB...: the installer's exit code in $rc, its
# messages in $out, the commands it ran in $log.
run() {
  local path="$1" uid="$2" installed="$3"; shift 3
  : >"$work/log"
  out="$(env -i PATH="$work/$path" FAKE_UID="$uid" FAKE_INSTALLED="$installed" FAKE_LOG="$work/log" \
    KVR_PACKAGE_LIST="$work/list.txt" "$bash" "$installer" "$@" 2>&1)"
  rc=$?
  log="$(cat "$work/log")"
}

run bin 0 "compiler library runner emulator" build test extra
[ "$rc" = 0 ] && [ -z "$log" ] && [ -z "$out" ] || fail "all installed: rc $rc, ran '$log', said '$out'"

run bin 0 "library" build
[ "$rc" = 0 ] || fail "root, one missing: rc $rc: $out"
expected="apt-get update [frontend=noninteractive]
apt-get install -y --no-install-recommends compiler [frontend=noninteractive]"
[ "$log" = "$expected" ] || fail "root installs exactly the missing package of its job, ran:
$log"

run bin 0 "" test
[ "$log" = "apt-get update [frontend=noninteractive]
apt-get install -y --no-install-recommends library runner [frontend=noninteractive]" ] ||
  fail "a package of two jobs is taken once, in list order, ran:
$log"

run bin-sudo 1000 "" extra
expected="sudo DEBIAN_FRONTEND=noninteractive
apt-get update [frontend=noninteractive]
sudo DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends emulator [frontend=noninteractive]"
[ "$rc" = 0 ] && [ "$log" = "$expected" ] || fail "not root, sudo present: rc $rc, ran:
$log"

run bin 1000 "runner" build test
[ "$rc" != 0 ] || fail "not root without sudo exits 0"
[ -z "$log" ] || fail "not root without sudo ran: $log"
case "$out" in *"compiler library"*"apt-get install compiler library"*) ;;
  *) fail "not root without sudo must name the missing packages and the command, said: $out" ;; esac

run bin 0 "" bogus
[ "$rc" = 2 ] && [ -z "$log" ] || fail "an unknown job: rc $rc, ran '$log'"

# The project's own list: every line names known jobs, each job has packages.
for job in build test extra; do
  : >"$work/log"
  out="$(env -i PATH="$work/bin" FAKE_UID=0 FAKE_INSTALLED="" FAKE_LOG="$work/log" \
    KVR_PACKAGE_LIST="$real_list" "$bash" "$installer" "$job" 2>&1)" || fail "$real_list, job $job: $out"
  grep -q 'apt-get install' "$work/log" || fail "$real_list lists nothing for $job"
done
echo "install-packages: ok"
