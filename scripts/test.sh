#!/usr/bin/env bash
# Builds and runs every test: a plain build (warnings are errors), the whole suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the concurrency tests under
# ThreadSanitizer.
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

run_config plain "" ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_config asan address OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_config tsan thread OFF -L concurrency
echo "=== all tests passed ==="
