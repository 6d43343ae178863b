#!/bin/bash
# Installs the Debian 12 packages that building, testing and benchmarking
# libquor need; does nothing when all of them are present.
set -euo pipefail

packages=(
    g++ binutils cmake ninja-build pkg-config  # compiler and build tools
    musl musl-dev libunwind-14-dev             # the C library and the bundled unwinder
    valgrind                                   # the memory-checking run of the tests
    python3 unicode-data                       # table generators and their data
    libfmt-dev libsimdjson-dev                 # peers of the benchmarks
    libfast-float-dev                          # cross-check of the float corpus
    libdragonbox-dev libdouble-conversion-dev  # float full check and benchmark peers
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if ((EUID != 0)); then
    sudo=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
