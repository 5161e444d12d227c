#!/usr/bin/env bash
# wine_run.sh WINE PREFIX PROGRAM [ARGUMENTS...]: runs a Windows program of the build under Wine in
# the test prefix, headless and quiet, with a home and runtime folder inside the prefix, so that
# nothing of the user's (display, sound server, Wine settings) is used. A test that plays sets
# PULSE_SERVER to its own server.
set -euo pipefail
wine=$1 prefix=$2
shift 2
if [ ! -d "$prefix/drive_c" ]; then
    echo "wine_run.sh: no Wine prefix at $prefix: run the test wine_prefix first" >&2
    exit 1
fi
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} HOME=$prefix/home
export XDG_RUNTIME_DIR=$prefix/runtime
# The processes that Wine starts on demand (its services, the desktop window's) outlive the
# program and inherit its output: through a file of its own they cannot hold the caller's pipe
# open (CTest waits for that pipe to close).
output=$(mktemp "$prefix/output.XXXXXX")
status=0
"$wine" "$@" >"$output" 2>&1 || status=$?
cat "$output"
rm -f "$output"
exit $status
