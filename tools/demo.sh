#!/bin/sh
# Dumps the emulator's built-in demo tape with the real tool, without hardware:
# the device emulator plays the ZOLVIK on a pseudo-terminal and zolvik reads
# it as its port.
set -eu

build=${1:-build}
build=$(cd "$build" && pwd)
sim="$build/tools/zolvik-sim"
tool="$build/src/zolvik"
work=$(mktemp -d "${TMPDIR:-/tmp}/zolvik-demo.XXXXXX")
link="$work/ttyZOLVIK0"

cleanup() {
    [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$sim" --link "$link" --play-delay 1500 &
sim_pid=$!

# Wait for the emulator to publish its port.
tries=0
while [ ! -e "$link" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "demo: the device emulator did not come up" >&2
        exit 1
    fi
    sleep 0.05
done

echo "\$ zolvik -o demo.dmp $link"
status=0
(cd "$work" && "$tool" -o demo.dmp "$link") || status=$?
wait "$sim_pid" 2>/dev/null || true
sim_pid=

if [ "$status" -eq 0 ]; then
    echo
    echo "demo: $(wc -c < "$work/demo.dmp") bytes captured in demo.dmp; first bytes:"
    od -A d -t x1 -N 32 "$work/demo.dmp"
fi
exit "$status"
