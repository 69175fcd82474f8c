#!/usr/bin/env bash
# Builds the example programs against an installed package and runs each on
# a copy of the sample folder. Usage: check-examples.sh PREFIX BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1
build=$2

cmake -S examples -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/sample.mbox "$work/box"
printf 'From: new@example.org\nSubject: added\n\nhello\n' > "$work/message"

"$build/consumer" "$work/box"
"$build/list-senders" "$work/box"
"$build/append-and-purge" "$work/box" "$work/message" 2
[ "$("$build/consumer" "$work/box")" = "3 messages" ]
# The same consumer once more, built with nothing but the pkg-config files.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs quillonmbox)
# shellcheck disable=SC2086
c++ -std=c++17 -fPIC examples/consumer/main.cpp -o "$work/consumer" $flags -Wl,-rpath,"$prefix/lib"
[ "$("$work/consumer" "$work/box")" = "3 messages" ]
echo "examples: built and run against the installed package"
