#!/bin/bash
# qgrep against GNU grep -rF on a fixture tree made here: the same lines
# (sorted, as the two walk in different orders), counts and exit statuses;
# then what only qgrep promises: a fixed output order for any thread count,
# lossy UTF-8 output, standard input, and errors per file.
#
#   qgrep_test.sh QGREP
set -uo pipefail

[[ -x ${1-} ]] || { echo "usage: $0 PATH-TO-qgrep (not an executable: '${1-}')"; exit 1; }
qgrep=$(realpath -- "$1")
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
export LC_ALL=C.UTF-8
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The fixture: text in a few depths, a last line without a newline, an empty
# file, links that grep -r skips, and enough files to keep a pool busy.
mkdir -p tree/sub/deeper tree/many
printf 'a needle here\nnothing\nNeedle upper\nNEEDLE loud\n' > tree/a.txt
printf 'ÉCOLE needle\nécole\nneedle needle twice\nlast line needle' > tree/sub/b.txt
printf '#define NEEDLE 1\n\n\nneedle\n' > tree/sub/deeper/c.md
: > tree/empty.txt
ln -s a.txt tree/file-link
ln -s sub tree/dir-link
for i in $(seq 1 300); do
    if ((i % 7 == 0)); then printf 'line %d\nfound the needle %d\n' "$i" "$i"; else printf 'plain %d\n' "$i"; fi > "tree/many/f$i.txt"
done

# Compares qgrep's sorted output and exit status with grep's for the same
# arguments (grep gets -F in front).
same_as_grep() {
    local want got want_rc got_rc
    want=$(grep -F "$@" 2>/dev/null | sort); want_rc=${PIPESTATUS[0]}
    got=$("$qgrep" "$@" 2>/dev/null | sort); got_rc=${PIPESTATUS[0]}
    [[ $got == "$want" ]] || fail "qgrep $* printed other lines than grep -F:"$'\n'"$(diff <(echo "$want") <(echo "$got") | head -20)"
    [[ $got_rc == "$want_rc" ]] || fail "qgrep $* exited $got_rc, grep -F $want_rc"
}

same_as_grep -r needle tree
same_as_grep -ri NEEDLE tree
same_as_grep -ri école tree
same_as_grep -rc needle tree
same_as_grep -r --count -i needle tree
same_as_grep -r '' tree
same_as_grep -r 'no such text' tree
same_as_grep needle tree/a.txt
same_as_grep needle tree/a.txt tree/sub/b.txt tree/empty.txt
same_as_grep -c needle tree/a.txt tree/sub/b.txt
same_as_grep -r needle tree/sub tree/a.txt
same_as_grep -r needle tree/dir-link     # a link named on the command line is followed
same_as_grep needle tree/a.txt tree/missing tree/sub/b.txt
same_as_grep needle tree/sub            # a directory without -r is an error
(cd tree && same_as_grep -r needle)      # no path: ".", shown without "./"

# One order whatever the pool size, and the walk's order: paths as given,
# directory entries by name.
one=$("$qgrep" -j1 -r needle tree)
for j in 2 8; do
    [[ $("$qgrep" -j$j -r needle tree) == "$one" ]] || fail "-j$j printed another order than -j1"
done
[[ $(echo "$one" | head -1) == "tree/a.txt:a needle here" ]] || fail "the walk does not start at the first name: $(echo "$one" | head -1)"

# Bytes that are not UTF-8 come out as U+FFFD, line by line; the pattern
# still matches around them.
mkdir bad
printf 'caf\xe9 needle\n\xff\xfe\nplain needle\n' > bad/latin1.txt
want=$'caf\uFFFD needle\nplain needle'
[[ $("$qgrep" needle bad/latin1.txt) == "$want" ]] || fail "lossy output: $("$qgrep" needle bad/latin1.txt | od -c | head -3)"
[[ $("$qgrep" -c $'\uFFFD' bad/latin1.txt) == 2 ]] || fail "U+FFFD does not stand for the bad bytes when searching"

# Standard input when there is no path and no -r.
[[ $(printf 'one\ntwo needle\n' | "$qgrep" needle) == "two needle" ]] || fail "standard input"
[[ $(printf 'one\n' | "$qgrep" -c needle) == 0 ]] || fail "standard input count"

# An error names its file on standard error; the other files are searched
# and the status is 2 even though lines matched.
err=$("$qgrep" -r needle tree/missing tree/a.txt 2>&1 >/dev/null)
"$qgrep" -r needle tree/missing tree/a.txt >/dev/null 2>&1; rc=$?
[[ $rc == 2 ]] || fail "an error after a match exited $rc, not 2"
[[ $err == "qgrep: tree/missing: No such file or directory (os error 2)" ]] || fail "error text: $err"
if [[ ${as_user[*]-} != none ]]; then
    mkdir -p locked/closed && printf 'needle\n' > locked/open.txt && printf 'needle\n' > locked/secret.txt
    chmod 000 locked/secret.txt locked/closed
    out=$("${as_user[@]}" "$qgrep" -r needle locked 2>"$work/err"); rc=$?
    [[ $out == "locked/open.txt:needle" && $rc == 2 ]] || fail "unreadable files: out=$out rc=$rc"
    grep -q "^qgrep: locked/secret.txt: Permission denied" "$work/err" || fail "no error for the unreadable file: $(cat "$work/err")"
    grep -q "^qgrep: locked/closed: Permission denied" "$work/err" || fail "no error for the closed directory: $(cat "$work/err")"
else
    echo "note: no unprivileged user to run as: the permission cases are skipped"
fi

# Bad usage is status 2 with a message.
for args in "" "-x needle" "-j0 needle" "-j needle"; do
    # shellcheck disable=SC2086
    "$qgrep" $args </dev/null >/dev/null 2>"$work/err"; rc=$?
    [[ $rc == 2 && -s $work/err ]] || fail "usage error '$args' exited $rc"
done

# A reader that goes away early ends the search quietly and soon.
mkdir big && seq 1 300000 > big/numbers
timeout 10 bash -c "'$qgrep' -r '' big 2>'$work/err' | head -1 >/dev/null" || fail "stopped reader: status $?"
[[ ! -s $work/err ]] || fail "a stopped reader gave messages: $(cat "$work/err")"

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "qgrep: all cases passed"
