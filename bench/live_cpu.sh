#!/bin/sh
# The CPU that zolvik spends on a live dump, per MB of dump: the device
# emulator streams a tape through a pseudo-terminal as fast as both sides go
# and the tool, on a terminal (so that its tape check reads every file of it
# as it comes), writes the dump. The tape holds three files of every loader
# (fewer when a tape of 64 files cannot hold three)
# of the table (zolvik-tape of the build directory synthesizes it), so that
# every reader has blocks to read and data of other loaders to search
# through. Each tool given is timed
# three times in turn (GNU time: user and system CPU), and the median of
# its CPU per MB is printed; give the zolvik of another build to compare
# (the emulator and the tape stay those of the build directory).
#
#     bench/live_cpu.sh [build directory] [zolvik binary...]   (default: build, its zolvik)
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
[ $# -eq 0 ] && set -- "$build/src/zolvik"
tape=$(realpath "$build/tools/tape/zolvik-tape")
sim=$(realpath "$build/tools/zolvik-sim")
work=$(mktemp -d "${TMPDIR:-/tmp}/live_cpu.XXXXXX")
trap 'rm -rf "$work"' EXIT

keys=$("$tape" --list-loaders | cut -f1)
copies=$((64 / $(echo "$keys" | wc -l)))
[ $copies -gt 3 ] && copies=3
"$tape" -o "$work/tape.dmp" --seed 7 $(for n in $(seq $copies); do for key in $keys; do
    printf -- '--%s %.15s%s --size 40000 ' "$key" "$key" "$n"; done; done) >/dev/null
mb=$(awk -v b="$(stat -c %s "$work/tape.dmp")" 'BEGIN { printf "%.2f", b / 1000000 }')
echo "== live dump of $mb MB ($copies files of every loader): CPU ms per MB of zolvik"

# $1: the zolvik to time; prints its CPU ms per MB of one dump: user and
# system together, then user alone.
live_run() {
    rm -f "$work/tty" "$work/out.dmp"
    "$sim" --link "$work/tty" --dump "$work/tape.dmp" >/dev/null 2>&1 &
    device=$!
    tries=0
    while [ ! -e "$work/tty" ] && [ $tries -lt 1000 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    # On a terminal (script's pseudo-terminal), as the tape check runs only there.
    script -qec "/usr/bin/time -o '$work/time.txt' -f '%U %S' '$1' -o '$work/out.dmp' '$work/tty'" /dev/null \
        >"$work/screen.txt" 2>&1 </dev/null
    wait $device
    awk -v mb="$mb" '{ printf "%.2f %.2f\n", ($1 + $2) * 1000 / mb, $1 * 1000 / mb }' "$work/time.txt"
}

for round in 1 2 3; do
    for tool in "$@"; do
        echo "$tool $(live_run "$(realpath "$tool")")"
    done
done >"$work/runs.txt"
for tool in "$@"; do
    all=$(awk -v tool="$tool" '$1 == tool { print $2 }' "$work/runs.txt" | sort -n | sed -n 2p)
    user=$(awk -v tool="$tool" '$1 == tool { print $3 }' "$work/runs.txt" | sort -n | sed -n 2p)
    echo "$tool: $all ms CPU per MB, $user of them user (medians of three runs)"
done
