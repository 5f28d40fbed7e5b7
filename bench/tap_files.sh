#!/bin/sh
# zolvik-dmp files on a tape image of about 3.5 MB: three files of every
# loader of the table (fewer when a tape of 64 files cannot hold three), then the same on an image of the three first formats
# alone (ROM loader, Turbo Tape 250, Turrican) of about the same size. The
# tapes are synthesized with zolvik-tape and converted with zolvik-dmp tap in
# a temporary directory; each run prints its CPU time, wall time and peak
# memory (GNU time), and the tape's summary line.
#
#     bench/tap_files.sh [build directory]   (default: build)
set -eu
build=${1:-build}
tape=$(realpath "$build/tools/tape/zolvik-tape")
dmp=$(realpath "$build/tools/dmp/zolvik-dmp")
work=$(mktemp -d "${TMPDIR:-/tmp}/tap_files.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# $1: name of the tape; $2: data bytes a file; the rest: loader keys, each
# saved three times (or as often as 64 files allow, each the larger).
build_tap() {
    name=$1 size=$2
    shift 2
    copies=$((64 / $#))
    [ $copies -gt 3 ] && copies=3
    size=$((size * 3 / copies))
    set -- $(for n in $(seq $copies); do for key in "$@"; do printf -- '--%s %.15s%s --size %s ' "$key" "$key" "$n" "$size"; done; done)
    "$tape" -o "$name.dmp" --seed 7 "$@" >/dev/null
    "$dmp" tap "$name.dmp" -o "$name.tap" >/dev/null
    rm "$name.dmp"
}

measure() {
    echo "== zolvik-dmp files $1.tap ($(stat -c %s "$1.tap") bytes)"
    # files exits 2 or 3 for a tape that is not good: a verdict, not a failure.
    /usr/bin/time -o time.txt -f "%U s user, %S s system, %e s wall, %M kB peak memory" "$dmp" files "$1.tap" \
        >out.txt || true
    cat time.txt
    grep -E '^(clean|recovered|unverified|incomplete|bad):' out.txt
}

build_tap every_row 4200 $("$tape" --list-loaders | cut -f1)
build_tap three_formats 20000 rom tt250 turrican
measure every_row
measure three_formats
