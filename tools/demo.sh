#!/bin/sh
# Dumps the emulator's built-in demo tape with the real tool, without hardware:
# the device emulator plays the ZOLVIK on a pseudo-terminal and zolvik reads
# it as its port. The dump is left in the build directory as demo.dmp.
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

dump="$build/demo.dmp"
rm -f "$dump"  # the last demo's; zolvik never replaces a file
echo "\$ zolvik -o $dump $link"
status=0
"$tool" -o "$dump" "$link" || status=$?
wait "$sim_pid" 2>/dev/null || true
sim_pid=

if [ "$status" -eq 0 ]; then
    echo
    echo "demo: $(wc -c < "$dump") bytes captured in $dump; look into it with"
    echo "    $build/tools/dmp/zolvik-dmp info $dump"
fi
exit "$status"
