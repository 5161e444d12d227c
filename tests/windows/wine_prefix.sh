#!/usr/bin/env bash
# wine_prefix.sh create|end WINE PREFIX: makes the Wine prefix of a test run afresh (about 10 s)
# and leaves its server running for the tests, or ends that server.
set -euo pipefail
action=$1 wine=$2 prefix=$3
wineserver=$(dirname "$wine")/wineserver
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$prefix WINEDEBUG=-all HOME=$prefix/home XDG_RUNTIME_DIR=$prefix/runtime
case "$action" in
    create)
        if [ -d "$prefix" ]; then
            "$wineserver" -k 2>/dev/null || true
            rm -rf "$prefix"
        fi
        mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
        chmod 700 "$XDG_RUNTIME_DIR"
        # The server outlives this script: it must not hold the caller's output open.
        "$wine" wineboot -i </dev/null >"$prefix/wineboot.log" 2>&1
        # Sound goes to the PulseAudio server of the test that plays, or nowhere: never to ALSA.
        "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
        # Until the boot's processes are done, DirectSoundCreate8 can stall for seconds.
        "$wineserver" -w
        # A persistent server: each test program then starts in a fraction of a second.
        "$wineserver" -p </dev/null >/dev/null 2>&1
        echo "Wine prefix ready at $prefix"
        ;;
    end)
        "$wineserver" -k 2>/dev/null || true
        ;;
    *)
        echo "wine_prefix.sh: create or end" >&2
        exit 2
        ;;
esac
