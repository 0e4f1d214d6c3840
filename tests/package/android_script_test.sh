#!/usr/bin/env bash
# tools/package-android.sh without the NDK: it refuses unless a stand-in is
# asked for, and then labels every output as one. CMake is a stand-in here
# that records its calls and, for the build, lays out the files as the real
# packaging rules do (android/ from the NDK's toolchain, android-stand-in/
# otherwise); the real layout is checked by package_android in the ARM build.
#   android_script_test.sh tools/package-android.sh
set -uo pipefail
script="$1"
real_cmake="$(command -v cmake)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/bin" "$work/ndk/build/cmake"
touch "$work/ndk/build/cmake/android.toolchain.cmake"
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
echo "cmake \$*" >>"\$FAKE_LOG"
case "\$1" in
  -E) exec "$real_cmake" "\$@" ;;
  -S) build="\$4"; mkdir -p "\$build"; echo "\$*" >"\$build/configured" ;;
  --build)
    build="\$2"
    case "\$(cat "\$build/configured")" in
      *android.toolchain.cmake*) out="\$build/android"; aar=kelvor-sensor-fusion-1.0.0.aar ;;
      *) out="\$build/android-stand-in"; aar=kelvor-sensor-fusion-1.0.0-stand-in.aar ;;
    esac
    mkdir -p "\$out/jniLibs/arm64-v8a" "\$out/libs" "\$work/aar"
    touch "\$out/jniLibs/arm64-v8a/libkelvor_sensor_fusion_for_viewer.so" "\$out/libs/kelvor-sensor-fusion.jar"
    (cd "\$work/aar" && touch classes.jar proguard.txt && "$real_cmake" -E tar cf "\$out/\$aar" --format=zip classes.jar proguard.txt)
    ;;
esac
EOF
chmod +x "$work/bin/cmake"

# run ARGS...: exit code in $rc, what it printed in $out, CMake's calls in $log.
run() {
  : >"$work/log"
  out="$(env PATH="$work/bin:$PATH" FAKE_LOG="$work/log" JOBS=1 bash "$script" "$@" 2>&1)"
  rc=$?
  log="$(cat "$work/log")"
}

# Without the NDK and without --stand-in: a refusal that names the NDK and
# the way out, before anything is configured.
unset ANDROID_NDK
run "$work/build-default"
[ "$rc" != 0 ] || fail "without the NDK the script exits 0: $out"
[ -z "$log" ] && [ ! -e "$work/build-default" ] || fail "without the NDK the script still configured: $log"
case "$out" in *"Android NDK"*"ANDROID_NDK"*"--stand-in"*"cannot run on a device"*) ;;
  *) fail "the refusal must name the NDK, ANDROID_NDK and --stand-in, said: $out" ;; esac

ANDROID_NDK="$work/not-an-ndk" run "$work/build-bad"
[ "$rc" != 0 ] && [ -z "$log" ] || fail "a folder that is no NDK is accepted: rc $rc, $log"
case "$out" in *"android.toolchain.cmake"*) ;; *) fail "a bad ANDROID_NDK must be named, said: $out" ;; esac

run --stand-in --bogus "$work/build-x"
[ "$rc" = 2 ] && [ -z "$log" ] || fail "an unknown option is accepted: rc $rc"

# --stand-in: Debian's cross toolchain, and every listed output labelled.
run --stand-in "$work/build-stand-in"
[ "$rc" = 0 ] || fail "--stand-in fails: $out"
case "$log" in *"toolchains/aarch64-linux-gnu.cmake"*) ;; *) fail "--stand-in configured: $log" ;; esac
case "$out" in *"STAND-IN"*"cannot run on a device"*) ;; *) fail "--stand-in output has no warning: $out" ;; esac
files="$(printf '%s\n' "$out" | sed -n '/layout in/,/^AAR contents:/p' | sed '1d;$d')"
[ "$(printf '%s\n' "$files" | wc -l)" = 3 ] || fail "--stand-in lists other than the 3 outputs: $files"
if printf '%s\n' "$files" | grep -v 'stand-in, not for a device: ' >/dev/null; then
  fail "an output is listed without its stand-in label: $files"
fi
printf '%s\n' "$files" | grep -q 'stand-in, not for a device: kelvor-sensor-fusion-1.0.0-stand-in.aar' ||
  fail "the stand-in AAR is not listed by its stand-in name: $files"

# With the NDK: its toolchain, and no stand-in label.
ANDROID_NDK="$work/ndk" run "$work/build-ndk"
[ "$rc" = 0 ] || fail "with the NDK the script fails: $out"
case "$log" in *"$work/ndk/build/cmake/android.toolchain.cmake"*"-DANDROID_ABI=arm64-v8a"*) ;;
  *) fail "with the NDK it configured: $log" ;; esac
case "$out" in *"stand-in"* | *"STAND-IN"*) fail "an NDK build is labelled a stand-in: $out" ;; esac
echo "package-android script: ok"
