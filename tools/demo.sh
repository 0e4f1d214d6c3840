#!/usr/bin/env bash
# The library's main job on a desktop: installs the Debian packages the build
# needs that are missing (tools/packages.txt), builds the replay tool and
# replays a simulated minute of a phone viewing a panorama through the library,
# printing the summary (time per frame, orientation error) and drawing a plot.
# KVR_BUILD_DIR: the build folder (default build/ of the source tree). JOBS
# overrides the parallelism (all processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KVR_BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
"$root/tools/install-packages.sh" build
# The build's own output matters only when it fails: keep it in a log until then.
log="$build/demo-build.log"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$jobs" --target kelvor-replay; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "demo: the build failed (log: $log)" >&2
    exit 1
fi
"$build/tools/replay/kelvor-replay" --simulate panorama --plot "$build/panorama.svg" "$@"
echo "plot: $build/panorama.svg"
