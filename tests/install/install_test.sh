#!/bin/bash
# Installs the built library into a scratch prefix, moves the installed tree,
# and builds one small program through each way of using it: the quor-c++
# driver, pkg-config and the CMake package. Each program must run and print
# the expected text.
#
#   install_test.sh BUILD_DIR CMAKE GENERATOR MAKE_PROGRAM PKG_CONFIG CXX
set -euo pipefail

build=$1 cmake=$2 generator=$3 make_program=$4 pkg_config=$5 cxx=$6
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}
# Everything installed finds its paths relative to itself.
mv -- "$work/staged" "$work/prefix"
prefix=$(readlink -f -- "$work/prefix")

expected=$(cat "$here/expected.txt")
# Runs a built program and compares its output and its link with what the
# packaging promises: musl's dynamic linker, libquor found through the run
# path, no C++ run-time library, exported symbols.
check() {
    local how=$1 prog=$2 out
    out=$("$prog") || fail "$how: $prog exited with status $?"
    [[ $out == "$expected" ]] || fail "$how: output differs:"$'\n'"$out"$'\n'"expected:"$'\n'"$expected"
    # grep reads all of its input (no -q): under pipefail an early exit
    # would fail readelf with SIGPIPE.
    readelf -l "$prog" | grep -F >/dev/null '[Requesting program interpreter: /lib/ld-musl-x86_64.so.1]' ||
        fail "$how: not linked for musl's dynamic linker"
    local runpath found=0 dir
    runpath=$(readelf -d "$prog" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    IFS=: read -ra dirs <<<"$runpath"
    for dir in "${dirs[@]}"; do
        [[ $(readlink -f -- "$dir") == "$prefix/lib" ]] && found=1
    done
    ((found)) || fail "$how: run path \"$runpath\" does not lead to $prefix/lib"
    if readelf -d "$prog" | grep >/dev/null 'NEEDED.*libstdc++'; then fail "$how: linked against libstdc++"; fi
    readelf --dyn-syms -W "$prog" | grep >/dev/null ' main$' || fail "$how: symbols not exported"
    echo "ok: $how"
}

# A build with every warning on reports the program's own warning and none
# from the installed headers.
check_warnings() {
    local how=$1 log=$2 count
    grep >/dev/null "warning: unused variable .unused_here" "$log" || fail "$how: the program's own warning is missing:"$'\n'"$(cat "$log")"
    count=$(grep -c "warning:" "$log" || true)
    ((count == 1)) || fail "$how: warnings from the installed headers:"$'\n'"$(cat "$log")"
    echo "ok: $how, warnings"
}

command -v "$pkg_config" >/dev/null || fail "pkg-config not found (\"$pkg_config\")"
cd "$work"

# The driver: a separately compiled object, then a compile-and-link of the rest.
"$prefix/bin/quor-c++" -O2 -c "$here/program/parts.cpp" -o parts.o
"$prefix/bin/quor-c++" -O1 -Wall -Wextra -Werror "$here/program/main.cpp" parts.o -o by_driver
check driver ./by_driver
"$prefix/bin/quor-c++" -fsyntax-only -Wall -Wextra -Wpedantic "$here/program/warnings.cpp" 2>driver_warnings.log
check_warnings driver driver_warnings.log
# The driver again, with the parts in a shared library.
"$prefix/bin/quor-c++" -shared "$here/program/parts.cpp" -o libparts.so
"$prefix/bin/quor-c++" "$here/program/main.cpp" -L. -lparts "-Wl,-rpath,$work" -o by_driver_shared
check "driver, shared library" ./by_driver_shared

# pkg-config, with every flag ahead of the sources.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046 # the flags are words
"$cxx" $("$pkg_config" --cflags --libs quor) -O2 "$here/program/main.cpp" "$here/program/parts.cpp" -o by_pkg_config
check pkg-config ./by_pkg_config
# shellcheck disable=SC2046 # the flags are words
"$cxx" $("$pkg_config" --cflags quor) -fsyntax-only -Wall -Wextra -Wpedantic "$here/program/warnings.cpp" \
    2>pkg_config_warnings.log
check_warnings pkg-config pkg_config_warnings.log

# The CMake package, with the installed toolchain file.
"$cmake" -S "$here/program" -B consumer -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Quor/toolchain-musl.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    >consumer.log 2>&1 || {
    cat consumer.log
    fail "configuring the CMake consumer"
}
"$cmake" --build consumer >>consumer.log 2>&1 || {
    cat consumer.log
    fail "building the CMake consumer"
}
check "CMake package" ./consumer/program
check_warnings "CMake package" consumer.log
