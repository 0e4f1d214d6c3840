#!/usr/bin/env bash
# Instructions per frame of every ProfileFrames benchmark (callgrind, which
# counts the same on a busy machine as on a quiet one), and with --functions
# the inclusive split by function as well.
#   bench/profile_frames.sh [build dir] [--functions]
set -euo pipefail
build="${1:-build}"
functions="${2:-}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
frames=3600 # kProfileFrames in frame_bench.cpp
for name in $("$build/bench/frame_bench" --benchmark_list_tests | grep '^ProfileFrames/' | sed 's|/iterations:1$||'); do
  file="$out/$(echo "$name" | tr / _)"
  valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect='*measuredFrames*' \
    "$build/bench/frame_bench" --benchmark_filter="^$name/" >/dev/null 2>&1
  total=$(callgrind_annotate "$file" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  printf '%-36s %8d instructions per frame\n' "$name" $((total / frames))
  if [ "$functions" = "--functions" ]; then
    callgrind_annotate --inclusive=yes --threshold=99.5 "$file" |
      awk -v n=$frames '/^ *[0-9,]+ .*:/ {c=$1; gsub(",", "", c); $1=""; printf "    %8d %s\n", c / n, $0}' | awk 'NR <= 40'
  fi
done
