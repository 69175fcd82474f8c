#!/usr/bin/env bash
# Sets up, builds, and lists the messages of the bundled sample folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DQUILLON_BUILD_TESTS=OFF
cmake --build build
build/bin/mbox-tool list examples/sample.mbox
