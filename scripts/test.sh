#!/usr/bin/env bash
# Builds and runs every test: a plain build (warnings are errors), the Windows build (mingw-w64)
# with its tests under Wine, the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh lintian

# QUARN_JOBS limits the build and test jobs on a machine shared with other work.
jobs=${QUARN_JOBS:-$(nproc)}
run_config() {
    local name=$1 sanitize=$2 bench=$3
    shift 3
    local dir="build/test-$name"
    echo "=== $name build ==="
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_WERROR=ON \
        -DQUARN_SANITIZE="$sanitize" -DQUARN_BUILD_BENCH="$bench" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "=== $name tests ==="
    (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

# quarn.dll, keel.dll and the suites that need no simulated platform, cross-built and run under
# Wine in a prefix made afresh under the build folder.
run_windows() {
    local dir="build/test-windows"
    echo "=== windows build (mingw-w64) ==="
    cmake -S . -B "$dir" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_WERROR=ON >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "=== windows tests (under Wine) ==="
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_config plain "" ON
run_windows || {
    echo "=== the Windows leg failed: build/test-windows, see above (the build uses" \
        "cmake/mingw-w64-x86_64.cmake; tests/windows runs its programs under Wine) ===" >&2
    exit 1
}
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_config asan address OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_config tsan thread OFF -L concurrency
echo "=== all tests passed ==="
