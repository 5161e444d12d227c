#!/usr/bin/env bash
# wine_e2e.sh WINE PREFIX PROGRAM [ARGUMENTS...]: runs a Windows end-to-end test program under Wine
# on a sound server of its own: a private PulseAudio daemon with a null sink "quarn_test" of 16-bit
# samples that keeps every stream's first frames (norewinds=1), 48000 Hz stereo unless
# QUARN_SINK_RATE and QUARN_SINK_CHANNELS (2, or 6 for 5.1) say otherwise. The sink's monitor is
# recorded by the Linux program QUARN_MONITOR_RELAY (monitor_relay, with the server's timing of
# the frame played) into a FIFO that the program reads as it plays: its Windows path is in
# QUARN_MONITOR_FIFO. QUARN_MONITOR_MS sets the size of the relay's reads (default 10 ms), which
# the null sink renders in blocks of. With QUARN_MONITOR_FILE set, the recording goes to that
# (Linux) file instead (parec, raw samples), for a program that does not read it. The daemon and
# the recorder end with this script, by their pids.
set -euo pipefail
wine=$1 prefix=$2
export QUARN_SINK_RATE=${QUARN_SINK_RATE:-48000} QUARN_SINK_CHANNELS=${QUARN_SINK_CHANNELS:-2}
case "$QUARN_SINK_CHANNELS" in
    2) map=front-left,front-right ;;
    6) map=front-left,front-right,front-center,lfe,rear-left,rear-right ;;
    *)
        echo "wine_e2e.sh: a sink of 2 or 6 channels" >&2
        exit 2
        ;;
esac
shift 2
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d /tmp/quarn-wine-pulse-XXXXXX)
daemon="" recorder=""
finish() {
    [ -z "$recorder" ] || kill "$recorder" 2>/dev/null || true
    [ -z "$daemon" ] || kill "$daemon" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$folder"
}
trap finish EXIT

HOME=$folder XDG_RUNTIME_DIR=$folder XDG_CONFIG_HOME=$folder \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
    --high-priority=no --disable-shm=yes --log-target=stderr \
    "--load=module-null-sink sink_name=quarn_test rate=$QUARN_SINK_RATE channels=$QUARN_SINK_CHANNELS channel_map=$map format=s16le norewinds=1" \
    "--load=module-native-protocol-unix socket=$folder/native auth-anonymous=1" \
    >"$folder/daemon.log" 2>&1 &
daemon=$!
export PULSE_SERVER="unix:$folder/native"
printf 'autospawn = no\n' >"$folder/client.conf"
export PULSE_CLIENTCONFIG="$folder/client.conf"
for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
    echo "wine_e2e.sh: the private sound server did not answer:" >&2
    cat "$folder/daemon.log" >&2
    exit 1
fi
pactl set-default-sink quarn_test

if [ -n "${QUARN_MONITOR_FILE:-}" ]; then
    parec -d quarn_test.monitor --raw --format=s16le --rate="$QUARN_SINK_RATE" \
        --channels="$QUARN_SINK_CHANNELS" --channel-map="$map" --latency-msec=5 \
        >"$QUARN_MONITOR_FILE" &
else
    # Opening the FIFO waits for the program to open its end.
    mkfifo "$folder/monitor"
    export QUARN_MONITOR_FIFO="Z:${folder//\//\\}\\monitor"
    "${QUARN_MONITOR_RELAY:?wine_e2e.sh: QUARN_MONITOR_RELAY names no monitor_relay}" \
        quarn_test.monitor "$QUARN_SINK_RATE" "$QUARN_SINK_CHANNELS" "$folder/monitor" \
        "${QUARN_MONITOR_MS:-10}" &
fi
recorder=$!
status=0
bash "$here/wine_run.sh" "$wine" "$prefix" "$@" || status=$?
# What the server still holds reaches the monitor.
sleep 0.3
exit $status
