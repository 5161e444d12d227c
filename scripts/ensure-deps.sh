#!/usr/bin/env bash
# Installs, through apt-get, whatever the build and the tests need and this machine lacks.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The packaging test: a host's build through pkg-config and make, and cpack's Debian dependencies.
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v make >/dev/null || need+=(make)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
# The reliability watchdog prints every thread's stack through gdb before it ends a hung test.
command -v gdb >/dev/null || need+=(gdb)
# quarn-play decodes with libsndfile and resamples with libsoxr.
[ -f /usr/include/sndfile.h ] || need+=(libsndfile1-dev)
[ -f /usr/include/soxr.h ] || need+=(libsoxr-dev)
# The player's tests encode Ogg Vorbis and Opus files with the usual encoders.
command -v oggenc >/dev/null || need+=(vorbis-tools)
command -v opusenc >/dev/null || need+=(opus-tools)
# The sound-server device's client library, and the server that its end-to-end tests start.
[ -f /usr/include/pulse/pulseaudio.h ] || need+=(libpulse-dev)
command -v pulseaudio >/dev/null || need+=(pulseaudio)
# The Windows build: mingw-w64 with POSIX threads, GoogleTest's sources to build with it, and Wine
# to run its tests.
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
# Its end-to-end tests record the private server's monitor with parec.
command -v parec >/dev/null || need+=(pulseaudio-utils)
# quarn-play.exe's test under Wine makes its WAV file and measures what was heard with sox.
command -v sox >/dev/null || need+=(sox)
for tool in "$@"; do
    case "$tool" in
        gnuplot) command -v gnuplot >/dev/null || need+=(gnuplot-nox) ;;
        stress-ng) command -v stress-ng >/dev/null || need+=(stress-ng) ;;
        clang) command -v clang++ >/dev/null || need+=(clang) ;;
        # The packaging test checks the Debian packages with it.
        lintian) command -v lintian >/dev/null || need+=(lintian) ;;
    esac
done

if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${need[@]}"
fi
