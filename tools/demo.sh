#!/usr/bin/env bash
# The library's main job on a desktop: builds the replay tool and replays a
# simulated minute of a phone viewing a panorama through the library, printing
# the summary (time per frame, orientation error) and drawing a plot.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target kelvor-replay
"$root/build/tools/replay/kelvor-replay" --simulate panorama --plot "$root/build/panorama.svg" "$@"
echo "plot: $root/build/panorama.svg"
