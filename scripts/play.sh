#!/usr/bin/env bash
# The main job: builds the render (Release) and plays a tone through it on the default endpoint,
# printing the render's clock beside the endpoint's position as it goes. Arguments go to
# quarn-play (--seconds S, --frequency HZ, --endpoint SETTING, --verbose); the endpoint can also
# be chosen with QUARN_ENDPOINT, e.g. QUARN_ENDPOINT=wav:tone.wav bash scripts/play.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh

dir=build/release
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF \
    -DQUARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target quarn-play
exec "$dir/tools/quarn-play/quarn-play" "$@"
