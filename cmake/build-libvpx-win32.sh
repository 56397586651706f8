#!/usr/bin/env bash
# Cross-builds libvpx (VP9 encoder and decoder) as a static library for the
# 32-bit Windows module, from a source tree that fetch-debian-source.sh
# unpacked, and installs its headers and libvpx.a into PREFIX. Nothing is
# done when PREFIX already holds a build of the same sources and settings, so
# a build tree keeps its copy and both cross builds share it.
#   build-libvpx-win32.sh SOURCE PREFIX [JOBS]
# Needs nasm (Debian: nasm) for libvpx's x86 assembly.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
mkdir -p "$(dirname "$2")"
prefix="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
jobs="${3:-$(nproc)}"
say() { echo "build-libvpx-win32: $*" >&2; }

[ -f "$source_dir/vpx/vpx_encoder.h" ] || { say "$source_dir is not a libvpx source tree"; exit 1; }
command -v nasm >/dev/null || { say "nasm is needed for libvpx's assembly (Debian: nasm)"; exit 1; }
cross=i686-w64-mingw32-
compiler=${cross}gcc-win32
command -v "$compiler" >/dev/null || { say "$compiler is missing (Debian: gcc-mingw-w64-i686-win32)"; exit 1; }

# Only what the codec uses: VP9 both ways, no VP8, no programs, no
# postprocessing, no WebM or libyuv (C++). Processor features are chosen at
# run time. Windows' stack is only 4-byte aligned when a host calls in, so
# functions holding SSE values realign theirs.
options=(--target=x86-win32-gcc --as=nasm --enable-static --disable-shared
         --disable-examples --disable-tools --disable-docs --disable-unit-tests
         --disable-install-docs --disable-install-bins --disable-install-srcs
         --disable-vp8 --enable-vp9 --disable-vp9-highbitdepth --disable-postproc --disable-vp9-postproc
         --disable-webm-io --disable-libyuv --enable-runtime-cpu-detect --enable-multithread
         --extra-cflags=-mstackrealign)
version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*$/\1/p' "$source_dir/debian/changelog")
stamp="libvpx $version, $compiler, ${options[*]}"
if [ -f "$prefix/lib/libvpx.a" ] && [ "$(cat "$prefix/build-settings" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

work=$(mktemp -d "$(dirname "$prefix")/libvpx-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
(
  cd "$work"
  CROSS=$cross CC=$compiler "$source_dir/configure" --prefix="$prefix" "${options[@]}" >configure.log 2>&1 ||
    { cat configure.log >&2; say "configure failed"; exit 1; }
  # libvpx takes POSIX threads when the toolchain offers winpthread, which
  # would be linked into the module; Windows' own threads need no library.
  sed -i 's/^#define HAVE_PTHREAD_H 1$/#define HAVE_PTHREAD_H 0/' vpx_config.h
  grep -qx '#define HAVE_PTHREAD_H 0' vpx_config.h || { say "vpx_config.h names no HAVE_PTHREAD_H"; exit 1; }
  make -j "$jobs" >make.log 2>&1 || { tail -n 40 make.log >&2; say "make failed"; exit 1; }
  make install >>make.log 2>&1 || { tail -n 40 make.log >&2; say "make install failed"; exit 1; }
)
printf '%s\n' "$stamp" >"$prefix/build-settings"
echo "libvpx $version for Windows (i686) in $prefix"
