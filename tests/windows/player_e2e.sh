#!/usr/bin/env bash
# player_e2e.sh WINE PREFIX QUARN_PLAY: quarn-play.exe under Wine on a private sound server
# (wine_e2e.sh), its monitor recorded: the tone, and a WAV file at a rate other than the sink's,
# each heard at its pitch, for its length. sox makes the file and measures the recordings.
set -euo pipefail
wine=$1 prefix=$2 player=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quarn-wine-player-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0

# Plays with the arguments, then checks the recording: check NAME HERTZ SECONDS ARGS...
check() {
    local name=$1 hertz=$2 seconds=$3
    shift 3
    local output status=0
    output=$(QUARN_MONITOR_FILE="$work/$name.raw" bash "$here/wine_e2e.sh" "$wine" "$prefix" \
        "$player" "$@" 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAILED $name: quarn-play.exe ended with $status:"
        echo "$output"
        failed=1
        return
    fi
    # The sound, without the silence around it.
    local stats
    stats=$(sox -t raw -r 48000 -e signed -b 16 -c 2 "$work/$name.raw" -n \
        silence 1 0.005 2% reverse silence 1 0.005 2% reverse remix 1 stat 2>&1)
    local length frequency
    length=$(awk '/^Length/ {print $3}' <<<"$stats")
    frequency=$(awk '/^Rough/ {print $3}' <<<"$stats")
    echo "$name: heard ${length} s at ${frequency} Hz (pushed ${seconds} s at ${hertz} Hz)"
    echo "$output" | grep '^quarn-play: playing' || true
    if ! awk -v l="$length" -v s="$seconds" -v f="$frequency" -v h="$hertz" \
        'BEGIN { exit !(l > s - 0.03 && l < s + 0.03 && f > h * 0.97 && f < h * 1.03) }'; then
        echo "FAILED $name: the recording is not the sound played"
        failed=1
    fi
}

check tone 440 1 --tone 440 --seconds 1 --quiet
sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 1.5 sine 660 vol 0.5
check wav 660 1.5 --quiet "Z:${work//\//\\}\\song.wav"
exit $failed
