#!/usr/bin/env bash
# Install into a scratch prefix and build the README's embedding example
# against it with find_package(deskcodec), then run it.
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix/usr" >/dev/null
cmake -S tests/install -B "$prefix/build" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/build" -j "$(nproc)" >/dev/null
"$prefix/build/embed_example" | tail -n 3
