#!/bin/sh
# The codec module exports DriverProc and nothing else of ours.
set -eu
module="$1"
symbols=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -v '^_\(init\|fini\|edata\|end\|_bss_start\)$' | grep -v '^$' || true)
echo "exported: $symbols"
[ "$symbols" = "DriverProc" ]
