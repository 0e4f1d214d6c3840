#!/usr/bin/env bash
# tools/demo.sh with a stand-in cmake and replay tool: the build's output appears only
# when the build fails.
set -uo pipefail
demo="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/tools/replay"
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/bin/cmake" <<'FAKE'
#!/bin/sh
for i in $(seq 60); do echo "[$i/60] Building CXX object"; done
[ -z "${FAKE_CMAKE_FAILS:-}" ] || { echo "error: broken" >&2; exit 1; }
FAKE
printf '#!/bin/sh\necho "summary $*"\n' >"$work/build/tools/replay/kelvor-replay"
chmod +x "$work/bin/cmake" "$work/build/tools/replay/kelvor-replay"

out="$(PATH="$work/bin:$PATH" KVR_BUILD_DIR="$work/build" "$demo" --duration 2 2>&1)" || fail "exit $? on success: $out"
expected="summary --simulate panorama --plot $work/build/panorama.svg --duration 2
plot: $work/build/panorama.svg"
[ "$out" = "$expected" ] || fail "a quiet build prints only the summary, got: $out"

err="$(PATH="$work/bin:$PATH" KVR_BUILD_DIR="$work/build" FAKE_CMAKE_FAILS=1 "$demo" 2>&1 >/dev/null)" && fail "a failed build exits 0"
case "$err" in *"[60/60] Building"*"error: broken"*"demo: the build failed"*) ;; *) fail "a failed build shows its log, got: $err" ;; esac
echo "demo script: ok"
