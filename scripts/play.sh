#!/usr/bin/env bash
# The main job: builds the render (Release) and plays through it on the default endpoint (the
# sound server when one answers): the files given, or a tone when none is. Every argument goes to
# quarn-play as it is (see `bash scripts/play.sh --help`); the script does not change folder, so
# relative paths, --wav PATH included, are the caller's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure-deps.sh" >&2

dir="$root/build/release"
# Configured once (the build configures again by itself when a CMake file changes); the build's
# own words for having nothing to do are left out, so that an up-to-date player's output is all
# there is.
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF \
        -DQUARN_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target quarn-play |
    { grep -v -e '^ninja: no work to do' -e '^\[0/[0-9]*\] Re-checking globbed directories' || true; } >&2
exec "$dir/tools/quarn-play/quarn-play" "$@"
