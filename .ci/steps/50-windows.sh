#!/usr/bin/env bash
# The Windows module: deskcodec.dll cross-built with mingw-w64 (i686, win32
# thread model, static runtimes, zstd and libvpx compiled in), its export and import
# tables checked, then under wine in a prefix of its own: the unit suite, the
# linked zstd and libvpx, the Video for Windows host through msvfw32 and directly,
# packets exchanged both ways with the portable build, and the module
# installed as the system's codec for wine's own players and recorders.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/ensure_packages.sh

ensure_packages "the Windows build" g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 googletest wine \
  wine32:i386 dpkg-dev nasm

# zstd is compiled into the module from Debian's source package, fetched once
# into the build tree and shared by both cross builds.
zstd_source="$PWD/build-win32/zstd-source"
cmake/fetch-zstd-source.sh "$zstd_source"

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# So is libvpx, cross-built once from its Debian source package into the
# build tree (VP9 only), and shared by both cross builds.
vpx_root="$PWD/build-win32/vpx"
cmake/fetch-debian-source.sh libvpx vpx/vpx_encoder.h "$PWD/build-win32/libvpx-source"
cmake/build-libvpx-win32.sh "$PWD/build-win32/libvpx-source" "$vpx_root" "$jobs"

# The module, its host and the platform layer's test, with the win32
# thread model (the unit suite, whose tests start std::threads, is built with
# the posix one at the end).
cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
       -DDESKCODEC_WERROR=ON -DDESKCODEC_BENCH=OFF -DDESKCODEC_TOOLS=OFF -DDESKCODEC_ZSTD_SOURCE="$zstd_source"
       -DDESKCODEC_VPX_ROOT="$vpx_root")
cmake -S . -B build-win32 "${cross[@]}" -DDESKCODEC_MINGW_THREADS=win32 -DDESKCODEC_UNIT_TESTS=OFF >/dev/null
cmake --build build-win32 -j "$jobs"

# The portable peer and the tool, from the plain build that ./run test made.
peer_build=${DESKCODEC_PEER_BUILD:-build}
cmake -S . -B "$peer_build" -DDESKCODEC_WERROR=ON >/dev/null
cmake --build "$peer_build" -j "$jobs" --target interop_peer vpx_peer deskcodec_tool
peer="$peer_build/tests/wine/interop_peer"
vpx_peer="$peer_build/tests/wine/vpx_peer"
tool="$peer_build/cli/deskcodec"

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

# The two builds' libvpx (the DLL's static one, the system's) on VP9 4:4:4
# streams of frames with a video window: each decodes the other's stream to
# the planes of its own decode, and, being the same libvpx version coding in
# constant-quality mode, the encoders make the same bytes.
"$peer" natural 10 "$work/vp9.frames" 640 360
win32_vpx() { (cd build-win32 && timeout 300 wine tests/wine/vpx_peer.exe "$@"); }
"$vpx_peer" encode "$work/vp9.frames" "$work/vl.packets"
"$vpx_peer" decode "$work/vl.packets" "$work/vll.frames"
win32_vpx decode "$work/vl.packets" "$work/vlw.frames"
echo -n "VP9 made by the system's libvpx: "
"$peer" identical "$work/vll.frames" "$work/vlw.frames"
win32_vpx encode "$work/vp9.frames" "$work/vw.packets"
win32_vpx decode "$work/vw.packets" "$work/vww.frames"
"$vpx_peer" decode "$work/vw.packets" "$work/vwl.frames"
echo -n "VP9 made by the DLL's libvpx: "
"$peer" identical "$work/vww.frames" "$work/vwl.frames"
cmp "$work/vl.packets" "$work/vw.packets"
echo "both libvpx builds made identical VP9 streams"

# Mixed mode (host flag 0x2000): natural regions through VP9, the rest
# exact. A video decoder's output is deterministic, so each build's decode of
# the other's packets must give its own decode's pixels exactly, on frames
# with a video playing in a window (an odd size too).
if grep -q 'DESKCODEC_MIXED' include/deskcodec/deskcodec.h; then
  mixed_mode=1
  # (grep reads the whole listing: with -q, nm could die of a closed pipe.)
  i686-w64-mingw32-nm build-win32/deskcodec.dll | grep ' T _vpx_codec_encode$' >/dev/null ||
    { echo "FAIL deskcodec.dll holds no libvpx"; exit 1; }
  "$peer" natural 12 "$work/natural.frames" 640 360
  "$peer" natural 8 "$work/natural-odd.frames" 481 271
  for setting in "natural 0x2000 4" "natural 0x2000 1" "natural-odd 0x2000 3"; do
    read -r frames flags level <<<"$setting"
    echo "-- mixed: $frames frames, flags $flags level $level"
    host compress "$dll" "$work/$frames.frames" "$flags" "$level" "$work/mw.packets"
    host decompress "$dll" "$work/mw.packets" "$work/mww.frames"
    "$peer" decompress "$work/mw.packets" "$work/mwl.frames"
    echo -n "made by the DLL:     "
    "$peer" identical "$work/mww.frames" "$work/mwl.frames"
    "$peer" compress "$work/$frames.frames" "$flags" "$level" "$work/ml.packets"
    "$peer" decompress "$work/ml.packets" "$work/mll.frames"
    host decompress "$dll" "$work/ml.packets" "$work/mlw.frames"
    echo -n "made by the Linux build: "
    "$peer" identical "$work/mll.frames" "$work/mlw.frames"
    # The window went through the video coder, which is lossy at every level.
    if "$peer" identical "$work/$frames.frames" "$work/mww.frames" >/dev/null; then
      echo "FAIL the video window came back exact: these packets hold no video"; exit 1
    fi
    # Same libvpx, same decisions: both builds code the same bytes.
    cmp "$work/mw.packets" "$work/ml.packets"
    echo "both builds made identical packets"
  done
else
  mixed_mode=0
  echo "SKIP mixed mode: this tree has no mixed mode (include/deskcodec/deskcodec.h names no DESKCODEC_MIXED);" \
       "the DLL's mixed packet exchange and its mixed recording as the installed codec did not run"
fi

# The module as the system's codec for DSKC, used by wine's own avifil32,
# quartz and msvfw32, which find it only through its registration.
win() { (cd build-win32 && timeout 300 wine "$@"); }
win deskcodec-install.exe install
# Sessions the tool made: delta halves only, JPEG halves (adaptive, a keyframe
# every 4 frames), whole-frame payloads, and lossless ones.
"$tool" encode data/terminal-lsR --frames 12 --compatible -o "$work/delta.avi" --quiet
"$tool" encode data/terminal-lsR --frames 12 --compatible --adaptive --keyframe-every 4 -o "$work/jpeg.avi" --quiet
"$tool" encode data/terminal-lsR --frames 12 --compatible --whole-frame -o "$work/whole.avi" --quiet
"$tool" encode data/terminal-lsR --frames 12 --lossless --keyframe-every 5 -o "$work/lossless.avi" --quiet
for session in delta jpeg whole lossless; do
  "$peer" session "$work/$session.avi" "$work/$session.packets"
  "$peer" decompress "$work/$session.packets" "$work/$session.reference"
  win tests/wine/avifile_client.exe play "$work/$session.avi" "$work/$session.played"
  "$peer" compare "$work/$session.packets" "$work/$session.reference" "$work/$session.played"
  # Every frame a seek back: the decompressor must start afresh at keyframes.
  win tests/wine/avifile_client.exe play-backwards "$work/$session.avi" "$work/$session.back"
  "$peer" compare "$work/$session.packets" "$work/$session.reference" "$work/$session.back"
  win tests/wine/dshow_client.exe play "$work/$session.avi" "$work/$session.graph" 2>/dev/null
  "$peer" compare "$work/$session.packets" "$work/$session.reference" "$work/$session.graph"
done
win tests/wine/avifile_client.exe play "$work/jpeg.avi" "$work/jpeg.played24" 24
"$peer" compare "$work/jpeg.packets" "$work/jpeg.reference" "$work/jpeg.played24" colour
win tests/wine/avifile_client.exe play-two "$work/delta.avi" "$work/jpeg.avi" "$work/delta.two" "$work/jpeg.two"
"$peer" compare "$work/delta.packets" "$work/delta.reference" "$work/delta.two"
"$peer" compare "$work/jpeg.packets" "$work/jpeg.reference" "$work/jpeg.two"

# Recording through AVISaveV, read back by the tool: split halves at the
# default quality with a keyframe every 4 frames, whole-frame grey ones at
# the top quality, and lossless ones, which must come back exactly.
"$peer" frames terminal-lsR 10 "$work/record.frames" 640 360
win tests/wine/avifile_client.exe record "$work/record.frames" "$work/recorded.avi" 7500 0 4
"$tool" inspect "$work/recorded.avi"
"$tool" inspect --json "$work/recorded.avi" |
  python3 -c 'import json, sys; print(*[f["frame"] for f in json.load(sys.stdin)["frames"] if f["keyframe"]])' |
  grep -qx '1 5 9' || { echo "FAIL keyframes of the recording are not 1, 5, 9"; exit 1; }
"$tool" decode "$work/recorded.avi" -o "$work/recorded.bgra" --quiet
"$peer" close "$work/record.frames" "$work/recorded.bgra" 4
win tests/wine/avifile_client.exe record "$work/record.frames" "$work/recorded-whole.avi" 10000 0xA00 0
"$tool" inspect "$work/recorded-whole.avi" | sed -n "1s|^.*: ||p" | grep -q "whole-frame payloads" ||
  { echo "FAIL the whole-frame recording does not say so"; exit 1; }
"$tool" decode "$work/recorded-whole.avi" -o "$work/recorded-whole.bgra" --quiet
"$peer" grey "$work/record.frames" "$work/record-grey.frames"
"$peer" close "$work/record-grey.frames" "$work/recorded-whole.bgra" 4

win tests/wine/avifile_client.exe record "$work/record.frames" "$work/recorded-lossless.avi" 0 0x1000 4
"$tool" inspect "$work/recorded-lossless.avi" | sed -n "1s|^.*: ||p" | grep -qw "lossless" ||
  { echo "FAIL the lossless recording does not say so"; exit 1; }
"$tool" decode "$work/recorded-lossless.avi" -o "$work/recorded-lossless.bgra" --quiet
"$peer" close "$work/record.frames" "$work/recorded-lossless.bgra" 0

# A mixed recording through AVISaveV (a keyframe every 4 frames): the
# installed codec's decodes, forwards, backwards and through DirectShow, and
# the portable decoder's give the same pixels, and the tool reads it.
if [ "$mixed_mode" -eq 1 ]; then
  win tests/wine/avifile_client.exe record "$work/natural.frames" "$work/mixed.avi" 7500 0x2000 4
  "$tool" inspect "$work/mixed.avi"
  "$tool" inspect "$work/mixed.avi" | sed -n "1s|^.*: ||p" | grep -qw "mixed" ||
    { echo "FAIL the mixed recording does not say so"; exit 1; }
  "$peer" session "$work/mixed.avi" "$work/mixed.packets"
  "$peer" decompress "$work/mixed.packets" "$work/mixed.reference"
  win tests/wine/avifile_client.exe play "$work/mixed.avi" "$work/mixed.played"
  "$peer" identical "$work/mixed.reference" "$work/mixed.played"
  win tests/wine/avifile_client.exe play-backwards "$work/mixed.avi" "$work/mixed.back"
  "$peer" identical "$work/mixed.reference" "$work/mixed.back"
  win tests/wine/dshow_client.exe play "$work/mixed.avi" "$work/mixed.graph" 2>/dev/null
  "$peer" identical "$work/mixed.reference" "$work/mixed.graph"
  "$tool" decode "$work/mixed.avi" -o "$work/mixed.bgra" --quiet
  "$peer" close "$work/natural.frames" "$work/mixed.bgra" 4
fi

win deskcodec-install.exe uninstall
if win deskcodec-install.exe status; then echo "FAIL the codec is still installed"; exit 1; fi

# The unit suite against the same Windows layer.
cmake -S . -B build-win32-posix "${cross[@]}" -DDESKCODEC_MINGW_THREADS=posix >/dev/null
cmake --build build-win32-posix -j "$jobs"
(cd build-win32-posix && ctest --output-on-failure -j 2 --timeout 900 -E '^(dll_tables|vfw_host_check)$')
