#!/usr/bin/env bash
# Install into a scratch prefix and build the README's embedding examples (C++
# and C) against it the three ways the README shows: with CMake's
# find_package(deskcodec) (shared and static), with pkg-config alone, and by
# hand; then run them, check what the installed libraries export, and that
# GStreamer finds the installed plugin.
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix/usr" >/dev/null
libdir=$(dirname "$(find "$prefix/usr" -name 'libdeskcodec.so' | head -n 1)")
include=$prefix/usr/include
export LD_LIBRARY_PATH="$libdir"

echo "-- installed libraries"
ls "$libdir" | grep -E '^libdeskcodec' | tr '\n' ' '
echo
tests/check_exports.sh "$libdir/libdeskcodec.so" "$include/deskcodec/deskcodec.h" libdeskcodec.so.0
tests/check_exports.sh "$libdir/libdeskcodec_vfw.so"

echo "-- CMake"
cmake -S tests/install -B "$prefix/build" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/build" -j "$(nproc)" >/dev/null
for program in embed_example embed_example_c; do
  for variant in shared static; do
    echo "$program ($variant):"
    "$prefix/build/${program}_$variant" | tail -n 1
  done
done
# The shared variants load the installed library; the static ones need none.
readelf -d "$prefix/build/embed_example_c_shared" | grep -q 'NEEDED.*\[libdeskcodec\.so\.0\]'
if readelf -d "$prefix/build/embed_example_c_static" | grep -q 'NEEDED.*libdeskcodec'; then
  echo "FAIL the static example loads libdeskcodec"; exit 1
fi

echo "-- pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --modversion deskcodec
# A C program and the C compiler, nothing but what pkg-config says.
cc -std=c99 -Wall -Werror tests/install/embed_example.c -o "$prefix/pc_example_c" \
  $(pkg-config --cflags --libs deskcodec)
"$prefix/pc_example_c" | tail -n 1
c++ -std=c++20 -Wall -Werror tests/install/embed_example.cpp -o "$prefix/pc_example" \
  $(pkg-config --cflags --libs deskcodec)
"$prefix/pc_example" | tail -n 1

echo "-- by hand"
cc -std=c99 tests/install/embed_example.c -o "$prefix/hand_example_c" -I"$include" -L"$libdir" -ldeskcodec
"$prefix/hand_example_c" | tail -n 1
cc -std=c99 tests/install/embed_example.c -o "$prefix/hand_example_c_static" -I"$include" "$libdir/libdeskcodec.a" \
  -lturbojpeg -lzstd -lvpx -lstdc++ -lm -pthread
"$prefix/hand_example_c_static" | tail -n 1

# The GStreamer plugin goes to GStreamer's plugin folder under the prefix,
# where GStreamer finds it.
if [ -e build/gst/libgstdeskcodec.so ]; then
  plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
  installed="$prefix/usr/${plugins#"$(pkg-config --variable=prefix gstreamer-1.0)"/}"
  GST_PLUGIN_PATH="$installed" GST_REGISTRY="$prefix/registry.bin" gst-inspect-1.0 deskcodec |
    grep -E "^  (Filename|Version) "
fi
