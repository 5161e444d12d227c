#!/usr/bin/env bash
# Builds Release and runs every benchmark in one go: the frame queue beside its mutex-and-deque
# baseline, then the playback benchmarks (cost, clock accuracy, glitches under load; the host
# patterns also of the Windows build under Wine), and draws the clock error. The tables go to standard output and to build/bench/results.md.
#   bash scripts/bench.sh [playback options, e.g. --seconds 5 --load-seconds 10]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-deps.sh gnuplot stress-ng

build=build/bench
# Warnings stay warnings here: a measurement should not stop at one; the test builds hold them as
# errors.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF \
    -DQUARN_WERROR=OFF >/dev/null
cmake --build "$build" --target queue_bench quarn-bench-playback quarn-bench-pulse \
    quarn-bench-player quarn-bench-streams

# The Windows build's host-pattern program, which the playback benchmark runs under Wine beside the
# Linux runs, in a prefix of its own (made afresh, its server left running until the end).
windows=build/bench-windows
cmake -S . -B "$windows" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF >/dev/null
cmake --build "$windows" --target quarn-bench-wine
wine=/usr/lib/wine/wine64
bash tests/windows/wine_prefix.sh create "$wine" "$PWD/$windows/wine-prefix" >/dev/null
trap 'bash tests/windows/wine_prefix.sh end "$wine" "$PWD/$windows/wine-prefix"' EXIT

traces="$build/traces"
mkdir -p "$traces"
results="$build/results.md"
{
    echo "# Benchmark run, $(date -u +%Y-%m-%dT%H:%MZ), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
    echo
    echo "## Frame queue"
    echo
    echo '```'
    "$build/bench/queue_bench"
    echo '```'
    echo
    echo "## Playback"
    echo
    "$build/bench/playback/quarn-bench-playback" --trace-dir "$traces" \
        --wine "$PWD/$windows" --wine-loader "$wine" "$@"
    echo
    echo "## The render on a sound server"
    echo
    "$build/bench/pulse/quarn-bench-pulse" "$@"
    echo
    echo "## quarn-play beside other players"
    echo
    "$build/bench/player/quarn-bench-player"
    echo
    echo "## Many streams on one sound server"
    echo
    "$build/bench/streams/quarn-bench-streams"
} | tee "$results"

picture=bench/playback/clock-error.png
if ls "$traces"/clock-{wasapi,ds}-{10,0}ms.tsv >/dev/null 2>&1 &&
    gnuplot -e "traces='$traces'; out='$picture'" bench/playback/clock_error.gp; then
    echo "clock error drawn in $picture"
fi
