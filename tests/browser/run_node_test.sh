#!/usr/bin/env bash
# Runs one node test file of this folder, or reports it skipped (exit 77)
# with the reason when something it needs is not installed.
#   run_node_test.sh KIND FILE    KIND: node (node alone), browser (also
#                                 chromium and puppeteer-core), live (also
#                                 Xvfb, xterm, xdotool and ffmpeg), desktop
#                                 (Xvfb, xterm, xdotool, twm, xclip and a
#                                 tool built with native X capture)
#   DESKCODEC_NODE  the node program to run them with (default: node on PATH)
set -uo pipefail
kind="$1"
file="$2"
skip() {
  echo "SKIPPED: $*"
  exit 77
}
node="${DESKCODEC_NODE:-node}"
command -v "$node" >/dev/null 2>&1 || skip "$node is not installed"
if [ "$kind" != node ]; then
  [ -x "${DESKCODEC_CHROMIUM:-/usr/bin/chromium}" ] || skip "chromium is not installed"
  [ -d "${DESKCODEC_NODE_MODULES:-}/puppeteer-core" ] || skip "puppeteer-core is not installed (npm ci found no registry?)"
fi
if [ "$kind" = live ]; then
  for program in Xvfb xterm xdotool ffmpeg; do
    command -v "$program" >/dev/null 2>&1 || skip "$program is not installed"
  done
fi
if [ "$kind" = desktop ]; then
  for program in Xvfb xterm xdotool xwininfo twm xclip; do
    command -v "$program" >/dev/null 2>&1 || skip "$program is not installed"
  done
  if "$DESKCODEC_TOOL" encode x11:/nonexistent -o /dev/null 2>&1 | grep -q "no native X capture"; then
    skip "this build has no native X capture (libxcb-*-dev were not installed)"
  fi
fi
exec "$node" --test --test-reporter=spec "$file"
