#!/usr/bin/env bash
# The main job: builds the render (Release) and plays through it on the default endpoint (the
# sound server when one answers): the files given, or a tone when none is. Every argument goes to
# quarn-play as it is (see `bash scripts/play.sh --help`); the script does not change folder, so
# relative paths, --wav PATH included, are the caller's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure-deps.sh" >&2

dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF \
    -DQUARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target quarn-play >&2
exec "$dir/tools/quarn-play/quarn-play" "$@"
