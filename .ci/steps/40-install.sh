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
# The GStreamer plugin goes to GStreamer's plugin folder under the prefix,
# where GStreamer finds it.
if [ -e build/gst/libgstdeskcodec.so ]; then
  plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
  installed="$prefix/usr/${plugins#"$(pkg-config --variable=prefix gstreamer-1.0)"/}"
  GST_PLUGIN_PATH="$installed" GST_REGISTRY="$prefix/registry.bin" gst-inspect-1.0 deskcodec |
    grep -E "^  (Filename|Version) "
fi
