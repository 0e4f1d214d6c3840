#!/usr/bin/env bash
# Lays out what an Android app takes in, from a 64-bit ARM (arm64-v8a) build
# with the JNI binding and the unversioned SONAME an app loads the library by:
#   BUILD_DIR/android/jniLibs/arm64-v8a/libkelvor_sensor_fusion_for_viewer.so
#   BUILD_DIR/android/libs/kelvor-sensor-fusion.jar  (the Java classes, Java 8 bytecode)
#   BUILD_DIR/android/libs/kelvor-sensor-fusion-sources.jar, -javadoc.jar
#   BUILD_DIR/android/kelvor-sensor-fusion-VERSION.aar (library, classes and
#     the consumer shrinker rules, with a manifest)
# Usage: ANDROID_NDK=/path/to/ndk tools/package-android.sh [BUILD_DIR]
#        tools/package-android.sh --stand-in [BUILD_DIR]
# BUILD_DIR defaults to build-android (build-arm with --stand-in) of the source
# tree. The NDK's toolchain builds for API level 23. Without the NDK the script
# stops, unless --stand-in asks for a build with Debian's g++-aarch64-linux-gnu
# and the host JDK's JNI headers: its library needs glibc and cannot load on a
# device, so its layout goes to BUILD_DIR/android-stand-in/ and its AAR is
# named ...-stand-in.aar; it serves to check the layout and the ARM code on a
# machine without the NDK. JOBS overrides the parallelism (all processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
say() { echo "package-android: $*" >&2; }

stand_in=0
build=""
for argument in "$@"; do
  case "$argument" in
    --stand-in) stand_in=1 ;;
    -*) say "unknown option $argument (usage: [--stand-in] [BUILD_DIR])"; exit 2 ;;
    *) [ -z "$build" ] || { say "one BUILD_DIR only"; exit 2; }; build="$argument" ;;
  esac
done
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

if [ -n "${ANDROID_NDK:-}" ] && [ "$stand_in" = 0 ]; then
  toolchain="$ANDROID_NDK/build/cmake/android.toolchain.cmake"
  if [ ! -f "$toolchain" ]; then
    say "ANDROID_NDK=$ANDROID_NDK is not an Android NDK: it has no build/cmake/android.toolchain.cmake"
    exit 2
  fi
  build="${build:-$root/build-android}"
  target=(-DCMAKE_TOOLCHAIN_FILE="$toolchain"
          -DANDROID_ABI=arm64-v8a -DANDROID_PLATFORM=android-23 -DKVR_BUILD_TESTS=OFF)
  out="$build/android"
elif [ "$stand_in" = 1 ]; then
  [ -z "${ANDROID_NDK:-}" ] || say "--stand-in given: ANDROID_NDK is not used, the stand-in cannot run on a device"
  build="${build:-$root/build-arm}"
  target=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake")
  out="$build/android-stand-in"
else
  say "the Android NDK is needed for a library that loads on a device: set ANDROID_NDK to the NDK's root folder"
  say "(the one holding build/cmake/android.toolchain.cmake) and run this again."
  say "Without the NDK, --stand-in builds a stand-in with Debian's g++-aarch64-linux-gnu: its library needs"
  say "glibc and cannot run on a device; it checks the layout and the ARM code only."
  exit 2
fi

# The desktop tools and benchmarks need the target's zlib and Google Benchmark.
cmake -S "$root" -B "$build" -G Ninja "${target[@]}" \
  -DKVR_BUILD_JNI=ON -DKVR_VERSIONED_SONAME=OFF -DKVR_BUILD_BENCH=OFF -DKVR_BUILD_TOOLS=OFF
cmake --build "$build" -j "$jobs" --target kelvor_android_package

if [ "$stand_in" = 1 ]; then
  echo "STAND-IN Android layout in $out: built against glibc, it cannot run on a device (build with ANDROID_NDK for one):"
  label="  stand-in, not for a device: "
else
  echo "Android layout in $out:"
  label="  "
fi
(cd "$out" && find . -type f | sort | sed "s|^\./|$label|")
echo "AAR contents:"
cmake -E tar tf "$out"/kelvor-sensor-fusion-*.aar | sed 's|^|  |'
