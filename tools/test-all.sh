#!/usr/bin/env bash
# Installs the Debian packages it needs that are missing (tools/packages.txt),
# builds the library, its tests and tools, runs every test, then runs the same
# tests once more under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# platform checks (tools/test-extra.sh). JOBS overrides the parallelism (all
# processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
"$root/tools/install-packages.sh" build test extra
# Every ctest run appends its counts here (tools/ctest-summary.sh); the total
# is printed at the end.
export KVR_TEST_SUMMARY="${KVR_TEST_SUMMARY:-$(mktemp)}"
: > "$KVR_TEST_SUMMARY"

run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 | tee "$dir/ctest.log"
  "$root/tools/ctest-summary.sh" "$dir/ctest.log" >> "$KVR_TEST_SUMMARY"
}

run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON -DKVR_BUILD_BENCH=OFF

JOBS="$jobs" bash "$root/tools/test-extra.sh"

# One closing line over every suite run above (host, sanitizers, ARM, clang).
awk '{ passed += $1; failed += $3; skipped += $5 }
     END { printf "total: %d passed, %d failed, %d skipped\n", passed, failed, skipped }' "$KVR_TEST_SUMMARY"
