#!/usr/bin/env bash
# Builds the library and runs its main job on a desktop.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target kelvor-arena-demo
"$root/build/tools/kelvor-arena-demo"
