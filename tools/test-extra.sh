#!/usr/bin/env bash
# The platform checks after the host suites (run by tools/test-all.sh):
#   1. the 64-bit ARM cross build with the JNI binding, its Android layout
#      (a stand-in: there is no NDK here) and its whole C/C++ test suite
#      under qemu-aarch64 (the digest test there must reproduce the host's
#      bits, the export test sees the JNI functions);
#   2. each libFuzzer target for a bounded time, starting from fuzz/corpus;
#   3. a short soak of the public interface and of the steady estimator;
#   4. the library and its tests built with clang, the compiler of the
#      Android NDK, which must give the same bits as g++;
#   5. every C and C++ file formatted as .clang-format says (tools/format.sh).
# Needs the Debian packages of the job "extra" in tools/packages.txt
# (tools/test-all.sh installs them).
# FUZZ_SECONDS (default 60) bounds each fuzz target; SOAK_FRAMES (default
# 300000) sizes the soak. BUILD_DIR (default <root>/build, the host build
# of test-all.sh) names the host build; the ARM and fuzz builds go beside it
# as BUILD_DIR-arm and BUILD_DIR-fuzz. JOBS overrides the parallelism (all processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
fuzz_seconds="${FUZZ_SECONDS:-60}"
soak_frames="${SOAK_FRAMES:-300000}"

step() { printf '\n==== %s\n' "$*"; }
# Appends a ctest run's counts to the summary that tools/test-all.sh totals.
record_summary() {
  if [ -n "${KVR_TEST_SUMMARY:-}" ]; then
    "$root/tools/ctest-summary.sh" "$1" >> "$KVR_TEST_SUMMARY"
  fi
}

# ---- 1. 64-bit ARM ----
step "64-bit ARM cross build with the JNI binding, tests under qemu-aarch64, Android layout"
arm="$build-arm"
# Configured as the library ships to an Android app (JNI compiled against the
# host JDK's headers, unversioned SONAME) by the packaging script, which also
# lays out jniLibs, the jars and the AAR: without the NDK a stand-in, asked
# for as such (its library needs glibc); then the library and every C/C++ test
# are built (no desktop tools: they need the target's zlib). The JVM tests
# need an ARM JVM and run on the host build only.
JOBS="$jobs" bash "$root/tools/package-android.sh" --stand-in "$arm"
cmake --build "$arm" -j "$jobs"
ctest --test-dir "$arm" --output-on-failure -j "$jobs" --timeout 900 | tee "$arm/ctest.log"
record_summary "$arm/ctest.log"

# ---- 2. fuzzing ----
step "fuzz targets, ${fuzz_seconds} s each"
fuzz="$build-fuzz"
cmake -S "$root/fuzz" -B "$fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++
cmake --build "$fuzz" -j "$jobs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "$fuzz"/*_fuzz; do
  name="$(basename "$target" _fuzz)"
  # New inputs go to a scratch copy: the committed corpus stays as it is.
  mkdir -p "$work/$name"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -r "$root/fuzz/corpus/$name/." "$work/$name/"; fi
  echo "-- $name"
  ( cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$target" "$work/$name" \
      -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      2> "$work/$name.log" ) || { tail -n 60 "$work/$name.log"; echo "fuzz target $name failed"; exit 1; }
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$work/$name.log" || true
done

# ---- 3. soak ----
step "soak, ${soak_frames} frames"
# Usually built already by test-all.sh; built here when the script runs alone.
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" -j "$jobs" --target soak_bench
"$build/bench/soak_bench" --soak_frames="$soak_frames"

# ---- 4. clang ----
step "clang build, the same tests and digests"
clang_build="$build-clang"
cmake -S "$root" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKVR_BUILD_BENCH=OFF -DKVR_BUILD_TOOLS=OFF -DKVR_BUILD_JNI=OFF
cmake --build "$clang_build" -j "$jobs"
ctest --test-dir "$clang_build" --output-on-failure -j "$jobs" --timeout 900 | tee "$clang_build/ctest.log"
record_summary "$clang_build/ctest.log"

# ---- 5. formatting ----
step "formatting"
"$root/tools/format.sh" --check

step "platform checks passed"
