#!/bin/sh
# list_skips.awk names every skipped case of a ctest log with its reason, a
# GoogleTest case and a script's alike, and nothing that passed.
set -eu
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat >"$log" <<'LOG'
7/9 Testing: Corpus.Scenes
Output:
----------------------------------------------------------
[ RUN      ] Corpus.Scenes
tests/corpus_test.cpp:40: Skipped
shared corpus not found (../shared/corpus)
[  SKIPPED ] Corpus.Scenes (0 ms)
8/9 Testing: browser_viewer
Output:
----------------------------------------------------------
SKIPPED: chromium is not installed
9/9 Testing: Tool.Runs
[ RUN      ] Tool.Runs
[       OK ] Tool.Runs (3 ms)
LOG
expected='skipped: Corpus.Scenes: shared corpus not found (../shared/corpus)
skipped: browser_viewer: chromium is not installed'
listed=$(awk -f "$(dirname "$0")/list_skips.awk" "$log")
if [ "$listed" != "$expected" ]; then
  echo "expected:"; echo "$expected"; echo "listed:"; echo "$listed"
  exit 1
fi
echo "every skip listed with its reason"
