#!/bin/sh
# The Debian packages that building, testing, fuzzing and benchmarking need,
# in one place. Checks the sets named on the command line; a missing package
# is installed when we are root, otherwise the exact install line is printed
# and the script fails at once.
#   usage: tools/packages.sh build|test|fuzz|bench ...
set -eu

# The sanitizer and libFuzzer run-time of the clang that builds the fuzz
# targets, libclang-rt-N-dev for clang N: the installed compiler's major
# version, else (clang still to be installed) that of the version the clang
# package would install.
clang_runtime_package()
{
    major=""
    if command -v clang++ >/dev/null 2>&1; then
        major=$(clang++ -dumpversion 2>/dev/null | cut -d. -f1)
    elif command -v apt-cache >/dev/null 2>&1; then
        major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    fi
    [ -n "$major" ] && echo "libclang-rt-$major-dev"
    return 0
}

# Each entry is "package" or "package:command"; an entry with a command is
# present when the command is on the PATH, one without when dpkg has it.
packages_build="cmake:cmake make:make g++:g++"
packages_test="libgtest-dev libgmock-dev avrdude:avrdude binutils-avr:avr-objdump tmux:tmux man-db:man groff-base:groff dpkg-dev:dpkg-shlibdeps file:file python3:python3"
packages_fuzz="clang:clang++ $(clang_runtime_package)"
packages_bench="libbenchmark-dev"

missing=""
for set in "$@"; do
    case $set in
        build) entries=$packages_build ;;
        test) entries=$packages_test ;;
        fuzz) entries=$packages_fuzz ;;
        bench) entries=$packages_bench ;;
        *) echo "packages.sh: unknown set '$set' (build, test, fuzz, bench)" >&2; exit 2 ;;
    esac
    for entry in $entries; do
        package=${entry%%:*}
        command=${entry#*:}
        if [ "$command" != "$entry" ]; then
            command -v "$command" >/dev/null 2>&1 && continue
        elif command -v dpkg-query >/dev/null 2>&1; then
            dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && continue
        else
            continue  # not Debian: libraries are left to CMake to find
        fi
        case " $missing " in *" $package "*) ;; *) missing="$missing $package" ;; esac
    done
done

[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
    exit 0
fi
echo "Missing packages. Install them with:" >&2
echo "    sudo apt-get install$missing" >&2
exit 1
