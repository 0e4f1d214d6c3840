#!/usr/bin/env bash
# Builds the library, its tests and tools, runs every test, then runs the same
# tests once more under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
# Every ctest run appends its closing line here; the total is printed at the end.
export KVR_TEST_SUMMARY="${KVR_TEST_SUMMARY:-$(mktemp)}"
: > "$KVR_TEST_SUMMARY"

run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 | tee "$dir/ctest.log"
  grep -E 'tests passed, [0-9]+ tests failed out of' "$dir/ctest.log" >> "$KVR_TEST_SUMMARY" || true
}

run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON -DKVR_BUILD_BENCH=OFF

if [ -f "$root/tools/test-extra.sh" ]; then
  bash "$root/tools/test-extra.sh"
fi

# One closing line over every suite run above (host, sanitizers, ARM, clang).
awk '{ failed += $4; total += $NF } END { printf "total: %d passed, %d failed\n", total - failed, failed }' \
  "$KVR_TEST_SUMMARY"
