#!/usr/bin/env bash
# The share viewer as a person sees it: its decoders (the C++ decoder as
# WebAssembly, built with emscripten, and the JavaScript ones) under node
# against the C++ decoder, the page in headless Chromium and Firefox, a live
# X display (Xvfb, xterm typed into with xdotool) shared to it, and one
# controlled from the page in Chromium and Firefox (twm to move windows,
# xclip for the clipboard, xwininfo). Installs what those need, then runs the
# tests labelled "browser" of the plain build.
#   BROWSER_MINUTES  time limit for the tests (default 6)
set -euo pipefail
cd "$(dirname "$0")/../.."
minutes="${BROWSER_MINUTES:-6}"
source .ci/lib/ensure_packages.sh

ensure_packages "the browser tests" chromium firefox-esr xvfb xdotool xterm ffmpeg zstd emscripten twm xclip \
  x11-utils libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-xtest0-dev
command -v node >/dev/null 2>&1 || ensure_packages "the browser tests" nodejs
command -v npm >/dev/null 2>&1 || ensure_packages "the browser tests" npm

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESKCODEC_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target deskcodec_tool
cd build
timeout "$((minutes * 60))" ctest --output-on-failure -L browser
