#!/bin/bash
# Runs the code of docs/GUIDE.md: installs the library as ~/quor in a
# scratch home, then, in order, compiles each ```cpp block as main.cpp with
# the installed driver and runs it (its standard output and error together
# must equal the ```text block that follows, when there is one). Each ```sh
# block runs in the directory of the program that follows it, so that the
# guide can show the command before the program it builds.
#
#   guide_test.sh BUILD_DIR CMAKE GUIDE
set -euo pipefail

build=$1 cmake=$2 guide=$3
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
export HOME=$work

"$cmake" --install "$build" --prefix "$HOME/quor" >"$work/install.log" || {
    cat "$work/install.log"
    exit 1
}

# Splits the guide into numbered files: block-N.cpp, block-N.sh, block-N.text.
awk -v dir="$work" '
    /^```[a-z]+$/ && !inside { inside = 1; kind = substr($0, 4); n++; file = sprintf("%s/block-%02d.%s", dir, n, kind); printf "" > file; next }
    /^```$/ && inside { inside = 0; close(file); next }
    inside { print >> file }
' "$guide"

run_sh() {
    local block=$1 dir=$2
    if ! (cd "$dir" && bash -euo pipefail "$block") >"$dir/sh.log" 2>&1; then
        echo "FAIL: $(basename "$block"):"
        cat "$dir/sh.log"
        failed=1
    fi
}

failed=0 programs=0 prog_dir= pending=()
for block in "$work"/block-*; do
    name=$(basename "$block")
    case $block in
    *.cpp)
        programs=$((programs + 1))
        prog_dir=$work/${name%.cpp}
        mkdir "$prog_dir"
        cp "$block" "$prog_dir/main.cpp"
        for sh in "${pending[@]}"; do run_sh "$sh" "$prog_dir"; done
        pending=()
        if ! (cd "$prog_dir" && "$HOME/quor/bin/quor-c++" -O1 -Wall -Wextra -Werror main.cpp -o main) \
            >"$prog_dir/compile.log" 2>&1; then
            echo "FAIL: program $programs ($name) does not compile:"
            cat "$prog_dir/compile.log"
            failed=1
            continue
        fi
        status=0
        (cd "$prog_dir" && ./main) >"$prog_dir/output" 2>&1 || status=$?
        if [[ $status != 0 && $status != 101 ]]; then
            echo "FAIL: program $programs ($name) exited with status $status:"
            cat "$prog_dir/output"
            failed=1
        fi
        ;;
    *.text)
        [[ -n $prog_dir && -f $prog_dir/output ]] || continue
        if ! diff -u "$block" "$prog_dir/output" >"$prog_dir/diff"; then
            echo "FAIL: the output of program $programs differs from the guide:"
            cat "$prog_dir/diff"
            failed=1
        fi
        ;;
    *.sh) pending+=("$block") ;;
    *)
        echo "FAIL: $name: a code block of a kind this test does not run"
        failed=1
        ;;
    esac
done
((programs > 0)) || { echo "FAIL: no program found in $guide"; exit 1; }
for sh in "${pending[@]}"; do run_sh "$sh" "$prog_dir"; done
((failed == 0)) || exit 1
echo "ok: $programs programs of the guide built, ran and printed what it shows"
