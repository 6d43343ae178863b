#!/bin/bash
# Installs the Debian 12 packages that building and testing libquor need
# (with --bench, also those of the benchmarks; with --fuzz, those of the
# fuzzing build); does nothing when all of them are present.
set -euo pipefail

# What building and testing need.
packages=(
    g++ binutils cmake ninja-build pkg-config  # compiler and build tools
    musl musl-dev libunwind-14-dev             # the C library and the bundled unwinder
    valgrind                                   # the memory-checking run of the tests
    python3 unicode-data                       # table generators and their data
    libfast-float-dev                          # cross-check of the float corpus
    curl wrk                                   # clients that load the example HTTP server
)
# With --bench, also the peers the benchmarks compare against.
if [[ ${1:-} == --bench ]]; then
    packages+=(
        libfmt-dev libsimdjson-dev libabsl-dev libboost1.81-dev
        libdragonbox-dev libdouble-conversion-dev libhighwayhash-dev
        libconcurrentqueue-dev libreaderwriterqueue-dev libboost-fiber1.81-dev  # channel peers
        libdw-dev                                                               # elfutils' symbolizer
    )
fi
# With --fuzz, also the fuzzing build's: libFuzzer's engine (compiler-rt)
# and zlib, the inflater's reference.
if [[ ${1:-} == --fuzz ]]; then
    packages+=(libclang-rt-14-dev zlib1g-dev)
fi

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
