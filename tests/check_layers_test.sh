#!/usr/bin/env bash
# .ci/check-layers.sh passes on the sources and fails, naming the line, on a
# copy with an upward include, with a folder missing from the table, and with
# the two directions including each other.
set -euo pipefail
source_dir=$1
check="$source_dir/.ci/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$source_dir"

expect_failure() {
  local what=$1 pattern=$2 output
  if output=$("$check" "$work/tree" 2>&1); then
    echo "FAIL: $what passed the check"
    exit 1
  fi
  if ! grep -q -- "$pattern" <<<"$output"; then
    echo "FAIL: $what: expected '$pattern' in:"
    echo "$output"
    exit 1
  fi
  echo "refused as expected: $what"
}

# README and the sources, without build trees.
fresh_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  (cd "$source_dir" &&
   find . \( -path ./build -o -path './build-*' -o -path './.git' -o -name node_modules \) -prune -o \
     \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name README.md \) -type f -print0 |
   xargs -0 cp --parents -t "$work/tree")
}

fresh_tree
printf '#include "encoder/compress_frame.h"\n' >>"$work/tree/core/codec_state.cpp"
expect_failure "core including encoder" 'core/codec_state.cpp:[0-9]*: core/ includes encoder/'

fresh_tree
printf '#include "decoder/decompress_frame.h"\n' >>"$work/tree/encoder/encode_half.cpp"
expect_failure "encoder including decoder" 'encoder/encode_half.cpp:[0-9]*: encoder/ includes decoder/'

fresh_tree
printf '#include "api/codec_api.cpp"\n' >>"$work/tree/platform/system.h"
expect_failure "platform including api" 'platform/system.h:[0-9]*: platform/ includes api/'

fresh_tree
mkdir -p "$work/tree/extras"
printf 'int x;\n' >"$work/tree/extras/x.cpp"
expect_failure "a folder missing from the table" 'extras/x.cpp is in no folder'
