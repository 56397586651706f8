#!/usr/bin/env bash
# Install into a scratch prefix and build the README's embedding examples (C++
# and C) against it with find_package(deskcodec), then run them.
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix/usr" >/dev/null
cmake -S tests/install -B "$prefix/build" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/build" -j "$(nproc)" >/dev/null
"$prefix/build/embed_example" | tail -n 3
"$prefix/build/embed_example_c" | tail -n 3
