#!/bin/bash
# libquor.so and the C library define no dynamic symbol in common, so the
# order in which a program lists them among its needed libraries (the C
# library first, for faster loading) binds no name differently.
#
#   exports_test.sh LIBQUOR LIBC
set -euo pipefail

defined() {
    readelf --dyn-syms -W "$1" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && NF >= 8 && $5 != "LOCAL" { sub(/@.*/, "", $8); print $8 }' | sort -u
}
common=$(comm -12 <(defined "$1") <(defined "$2"))
if [[ -n $common ]]; then
    echo "FAIL: defined by both $1 and $2:" >&2
    echo "$common" >&2
    exit 1
fi
echo "ok: $(defined "$1" | wc -l) names of libquor.so, none defined by the C library"
