#!/usr/bin/env bash
# Sets up, checks the sources' format and their layers, then builds and runs the whole test suite twice: in a normal build
# and under AddressSanitizer and UndefinedBehaviorSanitizer. Between the two it
# installs the normal build and builds the examples against the package; last,
# it runs each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/check-format.sh
scripts/check-layers.sh
jobs=$(nproc)

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DQUILLON_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo

prefix=$PWD/build-tests/prefix
rm -rf "$prefix"
cmake --install build-tests --prefix "$prefix"
scripts/check-examples.sh "$prefix" build-tests/examples

run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON

scripts/run-fuzz.sh 30
