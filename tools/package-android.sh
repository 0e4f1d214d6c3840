#!/usr/bin/env bash
# Lays out what an Android app takes in, from a 64-bit ARM (arm64-v8a) build
# with the JNI binding and the unversioned SONAME an app loads the library by:
#   BUILD_DIR/android/jniLibs/arm64-v8a/libkelvor_sensor_fusion_for_viewer.so
#   BUILD_DIR/android/libs/kelvor-sensor-fusion.jar   (both KelvorSensorFusion classes, KelvorOrientation)
#   BUILD_DIR/android/kelvor-sensor-fusion-VERSION.aar (the two above, with a manifest)
# Usage: tools/package-android.sh [BUILD_DIR]   (default: build-arm of the source tree)
# Builds with Debian's g++-aarch64-linux-gnu and the host JDK's JNI headers; with
# ANDROID_NDK set (the NDK's root folder), with the NDK's toolchain for API level
# 23 instead. JOBS overrides the parallelism (all processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-arm}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

if [ -n "${ANDROID_NDK:-}" ]; then
  target=(-DCMAKE_TOOLCHAIN_FILE="$ANDROID_NDK/build/cmake/android.toolchain.cmake"
          -DANDROID_ABI=arm64-v8a -DANDROID_PLATFORM=android-23 -DKVR_BUILD_TESTS=OFF)
else
  target=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
fi
# The desktop tools and benchmarks need the target's zlib and Google Benchmark.
cmake -S "$root" -B "$build" -G Ninja "${target[@]}" \
  -DKVR_BUILD_JNI=ON -DKVR_VERSIONED_SONAME=OFF -DKVR_BUILD_BENCH=OFF -DKVR_BUILD_TOOLS=OFF
cmake --build "$build" -j "$jobs" --target kelvor_android_package

out="$build/android"
echo "Android layout in $out:"
(cd "$out" && find . -type f | sort | sed 's|^\./|  |')
echo "AAR contents:"
cmake -E tar tf "$out"/kelvor-sensor-fusion-*.aar | sed 's|^|  |'
