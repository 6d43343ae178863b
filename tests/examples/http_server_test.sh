#!/bin/bash
# The example HTTP server under a real client on loopback: GET and HEAD,
# keep-alive, 404, refused escapes from the served root (".." in any
# spelling, a link leading out), a bounded load from curl (every request
# answered) and from wrk when installed (no errors), and the server's
# descriptors back to their count afterwards. Exit 77 (skipped) without curl.
set -uo pipefail

server=$1
command -v curl >/dev/null || exit 77

work=$(mktemp -d /tmp/quor-http-test-XXXXXX)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf -- "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

root=$work/root
mkdir -p "$root/sub" "$work/outside"
echo "<h1>index</h1>" >"$root/index.html"
printf 'hello\n' >"$root/a.txt"
head -c 100000 /dev/urandom >"$root/sub/blob.bin"
echo "secret" >"$work/outside/secret.txt"
ln -s "$work/outside" "$root/escape"      # a link out of the root
ln -s a.txt "$root/inside.txt"            # a link that stays inside

"$server" "$root" 127.0.0.1:0 >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 50); do
    grep -q '^listening on' "$work/out" && break
    sleep 0.1
done
base=$(sed -n 's|^listening on \(http://[^ ]*\)/ .*|\1|p' "$work/out")
[[ -n $base ]] || fail "the server did not start: $(cat "$work/err")"
fds() { ls "/proc/$pid/fd" | wc -l; }
before=$(fds)

status() { curl -s -o /dev/null --max-time 5 -w '%{http_code}' "$@"; }

[[ $(curl -s --max-time 5 "$base/") == "<h1>index</h1>" ]] || fail "GET / is not index.html"
[[ $(status "$base/a.txt") == 200 ]] || fail "GET /a.txt"
curl -s -I --max-time 5 "$base/" | grep -qi '^content-type: text/html' || fail "/ is not served as HTML"
cmp -s <(curl -s --max-time 5 "$base/sub/blob.bin") "$root/sub/blob.bin" || fail "a 100 kB body differs"
headers=$(curl -s -I --max-time 5 "$base/a.txt")
grep -qi '^content-length: 6' <<<"$headers" || fail "HEAD lacks the length: $headers"
[[ $(curl -s -X HEAD --max-time 5 -o "$work/head_body" -w '%{size_download}' "$base/a.txt") == 0 ]] ||
    fail "HEAD sent a body"
[[ $(status "$base/missing") == 404 ]] || fail "a missing file is not 404"
[[ $(status "$base/inside.txt") == 200 ]] || fail "a link inside the root is not served"
for bad in /../outside/secret.txt /sub/../../outside/secret.txt /%2e%2e/outside/secret.txt \
    /sub/%2E%2E/%2e%2e/outside/secret.txt /..%2foutside/secret.txt /escape/secret.txt; do
    code=$(status --path-as-is "$base$bad")
    [[ $code == 403 ]] || fail "$bad answered $code, not 403"
done
[[ $(status -X POST "$base/a.txt") == 501 ]] || fail "POST is not 501"

# Keep-alive: many requests of one curl go over one connection.
urls=()
for i in $(seq 50); do urls+=("$base/a.txt"); done
connects=$(curl -s -o /dev/null --max-time 10 -w '%{num_connects}\n' "${urls[@]}" | awk '{ s += $1 } END { print s }')
[[ $connects == 1 ]] || fail "50 keep-alive requests used $connects connections"

# A bounded load: 8 clients at once, 100 requests each; every one answered.
for c in $(seq 8); do
    curl -s -o /dev/null --max-time 20 -w '%{http_code}\n' "${urls[@]}" "${urls[@]}" >"$work/load.$c" &
done
wait $(jobs -p | grep -v "^$pid\$") 2>/dev/null
answered=$(cat "$work"/load.* | grep -c '^200$')
[[ $answered == 800 ]] || fail "curl load: $answered of 800 requests answered"

if command -v wrk >/dev/null; then
    wrk -t2 -c32 -d2s "$base/a.txt" >"$work/wrk" 2>&1 || fail "wrk failed: $(cat "$work/wrk")"
    grep -q 'requests in' "$work/wrk" || fail "wrk made no requests: $(cat "$work/wrk")"
    ! grep -Eq 'Socket errors|Non-2xx' "$work/wrk" || fail "wrk saw errors: $(cat "$work/wrk")"
fi

# Every connection's descriptor is closed once its client has gone.
for _ in $(seq 50); do
    (($(fds) <= before)) && break
    sleep 0.1
done
after=$(fds)
((after <= before)) || fail "descriptors: $before before the load, $after after"
kill -0 "$pid" || fail "the server died"
echo "ok: $answered requests answered under curl, descriptors $before -> $after"
