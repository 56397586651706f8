#!/usr/bin/env bash
# The share viewer as a person sees it: its decoders under node against the
# C++ decoder, the page in headless Chromium, and a live X display (Xvfb,
# xterm typed into with xdotool) shared to it. Installs what those need,
# then runs the tests labelled "browser" of the plain build.
#   BROWSER_MINUTES  time limit for the tests (default 6)
set -euo pipefail
cd "$(dirname "$0")/../.."
minutes="${BROWSER_MINUTES:-6}"
source .ci/lib/ensure_packages.sh

ensure_packages "the browser tests" chromium xvfb xdotool xterm ffmpeg zstd
command -v node >/dev/null 2>&1 || ensure_packages "the browser tests" nodejs
command -v npm >/dev/null 2>&1 || ensure_packages "the browser tests" npm

# A build made before npm was here holds a stand-in for the viewer's zstd
# decoder: make it again.
if grep -qs "no zstd decoder" build/share/viewer_modules/fzstd.js; then
  rm -f build/share/viewer_modules/fzstd.js
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESKCODEC_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target deskcodec_tool
cd build
timeout "$((minutes * 60))" ctest --output-on-failure -L browser
