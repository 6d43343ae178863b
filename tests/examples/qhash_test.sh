#!/bin/bash
# qhash on a fixture tree made here: the parallel runs print exactly what the
# single-threaded run (-j1) prints, in path order, with SipHash-2-4's
# published digests for known inputs; failures are reported per path while
# the other files are still hashed.
#
#   qhash_test.sh QHASH
set -uo pipefail

[[ -x ${1-} ]] || { echo "usage: $0 PATH-TO-qhash (not an executable: '${1-}')"; exit 1; }
qhash=$(realpath -- "$1")
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf -- "$work"' EXIT
cd "$work" || exit 1
# Permission errors need a user the file modes bind: as root, nobody.
chmod 755 "$work"
if [[ $(id -u) != 0 ]]; then
    as_user=()
elif command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
    as_user=(none)
fi
export LC_ALL=C
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Sizes around the 8-byte block and the 64 KiB read, many small files for
# the pool, links and a FIFO that a walk skips.
mkdir -p tree/sizes tree/many/a tree/many/b
for n in 0 1 7 8 9 15 16 65535 65536 65537 200003; do head -c "$n" /dev/urandom > "tree/sizes/s$n"; done
for i in $(seq 1 400); do printf 'file %d\n' "$i" > "tree/many/$((i % 2 ? 1 : 0))$i"; done
for i in $(seq 1 50); do printf 'nested %d\n' "$i" > "tree/many/a/n$i"; cp "tree/many/a/n$i" "tree/many/b/n$i"; done
ln -s sizes/s7 tree/link-to-file
ln -s many tree/link-to-dir
mkfifo tree/fifo

one=$("$qhash" -j1 tree); rc=$?
[[ $rc == 0 ]] || fail "-j1 exited $rc"
for j in 2 3 16; do
    [[ $("$qhash" -j$j tree) == "$one" ]] || fail "-j$j differs from -j1"
done
[[ $("$qhash" tree) == "$one" ]] || fail "the default pool differs from -j1"

# One line per regular file, sorted by path bytes; links and the FIFO inside
# the tree are skipped.
[[ $(echo "$one" | sed 's/^[0-9a-f]\{16\}  //') == "$(find tree -type f | sort)" ]] || fail "the paths are not the regular files in byte order"
[[ $(echo "$one" | grep -cv '^[0-9a-f]\{16\}  tree/') == 0 ]] || fail "a line is not 'hex  path'"

# Equal contents hash equal, a changed byte changes the digest, and the
# digests of SipHash-2-4 with the key 00 01 .. 0f are those published for
# the empty input and for the 15 bytes 00 .. 0e.
digest() { "$qhash" -j1 "$1" | cut -c1-16; }
[[ $(digest tree/many/a/n7) == "$(digest tree/many/b/n7)" ]] || fail "equal files hash differently"
printf 'nested 8\n' > changed && [[ $(digest changed) != "$(digest tree/many/a/n7)" ]] || fail "a changed byte kept the digest"
: > empty && printf '\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e' > fifteen
[[ $(digest empty) == 726fdb47dd0e0e31 ]] || fail "empty input: $(digest empty)"
[[ $(digest fifteen) == a129ca6149be45e5 ]] || fail "15 bytes: $(digest fifteen)"
[[ $("$qhash" tree/link-to-file) == "$(digest tree/sizes/s7)  tree/link-to-file" ]] || fail "a link named on the command line is not followed"

# Errors: each bad path named on standard error in path order, every other
# file still hashed, status 1.
for j in 1 4; do
    out=$("$qhash" -j$j tree/missing tree/sizes tree/sizes/s0/inside 2>"$work/err"); rc=$?
    [[ $rc == 1 ]] || fail "-j$j: errors exited $rc"
    [[ $out == "$(echo "$one" | grep '  tree/sizes/')" ]] || fail "-j$j: the readable files were not all hashed"
    want="qhash: tree/missing: No such file or directory (os error 2)
qhash: tree/sizes/s0/inside: Not a directory (os error 20)"
    [[ $(cat "$work/err") == "$want" ]] || fail "-j$j: error report: $(cat "$work/err")"
done
if [[ ${as_user[*]-} != none ]]; then
    mkdir -p locked/closed && echo x > locked/open && echo y > locked/secret && chmod 000 locked/secret locked/closed
    out=$("${as_user[@]}" "$qhash" locked 2>"$work/err"); rc=$?
    [[ $rc == 1 && $out == "$(digest locked/open)  locked/open" ]] || fail "unreadable files: out=$out rc=$rc"
    [[ $(cat "$work/err") == "qhash: locked/closed: Permission denied (os error 13)
qhash: locked/secret: Permission denied (os error 13)" ]] || fail "unreadable files: $(cat "$work/err")"
else
    echo "note: no unprivileged user to run as: the permission cases are skipped"
fi

# Bad usage is status 2 with a message.
for args in "" "-j0 tree" "-x tree" "-j"; do
    # shellcheck disable=SC2086
    "$qhash" $args >/dev/null 2>"$work/err"; rc=$?
    [[ $rc == 2 && -s $work/err ]] || fail "usage error '$args' exited $rc"
done

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "qhash: all cases passed"
