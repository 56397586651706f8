#!/usr/bin/env bash
# The Windows module: deskcodec.dll cross-built with mingw-w64 (i686, win32
# thread model, static runtimes, zstd compiled in), its export and import
# tables checked, then under wine in a prefix of its own: the unit suite, the
# linked zstd, the Video for Windows host through msvfw32 and directly, and
# packets exchanged both ways with the portable build.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/ensure_packages.sh

ensure_packages "the Windows build" g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 googletest wine \
  wine32:i386 dpkg-dev

# zstd is compiled into the module from Debian's source package, fetched once
# into the build tree and shared by both cross builds.
zstd_source="$PWD/build-win32/zstd-source"
cmake/fetch-zstd-source.sh "$zstd_source"

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# The module, its host and the platform layer's test, with the win32
# thread model (the unit suite, whose tests start std::threads, is built with
# the posix one at the end).
cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
       -DDESKCODEC_BENCH=OFF -DDESKCODEC_TOOLS=OFF -DDESKCODEC_ZSTD_SOURCE="$zstd_source")
cmake -S . -B build-win32 "${cross[@]}" -DDESKCODEC_MINGW_THREADS=win32 -DDESKCODEC_UNIT_TESTS=OFF >/dev/null
cmake --build build-win32 -j "$jobs"

# The portable peer, from the plain build that ./run test made.
peer_build=${DESKCODEC_PEER_BUILD:-build}
cmake -S . -B "$peer_build" >/dev/null
cmake --build "$peer_build" -j "$jobs" --target interop_peer
peer="$peer_build/tests/wine/interop_peer"

work=$(mktemp -d "${TMPDIR:-/tmp}/deskcodec-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1

# The module's tables, the platform layer and the host's own checks.
(cd build-win32 && ctest --output-on-failure -j 2 --timeout 900)

host() { (cd build-win32 && timeout 900 wine tests/wine/vfw_host.exe "$@"); }
dll=deskcodec.dll

# The host's checks again on real screen content: a corner of a recording
# with an odd height (synthetic frames stand in when the corpus is absent).
"$peer" frames terminal-man-1280x1023 6 "$work/corner.frames" 480 271
host check "$dll" "$work/corner.frames"

# Packets exchanged with the portable build, both ways: each side decodes
# what the other made, and the two decodes are compared.
"$peer" frames terminal-lsR 8 "$work/scene.frames"
# 0x1000 is lossless mode: exact halves, moves and zstd, split and whole-frame.
for setting in "0 5" "0x100 3" "0x400 4" "0x800 2" "0x200 5" "0x300 1" "0x1000 4" "0x1200 4" "0x1400 3" "0x1900 2"; do
  read -r flags level <<<"$setting"
  echo "-- flags $flags level $level"
  host compress "$dll" "$work/scene.frames" "$flags" "$level" "$work/w.packets"
  host decompress "$dll" "$work/w.packets" "$work/ww.frames"
  "$peer" decompress "$work/w.packets" "$work/wl.frames"
  echo -n "made by the DLL:     "
  "$peer" compare "$work/w.packets" "$work/ww.frames" "$work/wl.frames"

  "$peer" compress "$work/scene.frames" "$flags" "$level" "$work/l.packets"
  "$peer" decompress "$work/l.packets" "$work/ll.frames"
  host decompress "$dll" "$work/l.packets" "$work/lw.frames"
  echo -n "made by the Linux build: "
  "$peer" compare "$work/l.packets" "$work/ll.frames" "$work/lw.frames"

  # Lossless packets decode to the input's exact colours on both builds.
  if (( (flags & 0x1C00) == 0x1000 )); then
    for decoded in ww wl ll lw; do "$peer" exact "$work/scene.frames" "$work/$decoded.frames" "$flags"; done
  fi

  # Without JPEG or random row refresh both builds code the same bytes.
  if (( (flags & 0x500) == 0 )); then
    cmp "$work/w.packets" "$work/l.packets"
    echo "both builds made identical packets"
  fi
done

# The unit suite against the same Windows layer.
cmake -S . -B build-win32-posix "${cross[@]}" -DDESKCODEC_MINGW_THREADS=posix >/dev/null
cmake --build build-win32-posix -j "$jobs"
(cd build-win32-posix && ctest --output-on-failure -j 2 --timeout 900 -E '^(dll_tables|vfw_host_check)$')
