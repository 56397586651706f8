#!/bin/sh
# A shared object exports what it is for and nothing else of ours:
#   check_exports.sh MODULE                  the codec module: DriverProc alone
#   check_exports.sh LIBRARY HEADER SONAME   the embedding library: exactly the
#                                            functions HEADER declares, under SONAME
set -eu
object="$1"
symbols=$(nm -D --defined-only "$object" | awk '{print $3}' | grep -v '^_\(init\|fini\|edata\|end\|_bss_start\)$' | grep -v '^$' | sort || true)
echo "exported: $(echo $symbols)"
if [ $# -eq 1 ]; then
  [ "$symbols" = "DriverProc" ]
  exit
fi
header="$2"
soname="$3"
declared=$(grep -o 'deskcodec_[a-z0-9_]*[[:space:]]*(' "$header" | sed 's/[[:space:]]*($//' | sort -u)
if [ "$symbols" != "$declared" ]; then
  echo "FAIL: the export table differs from what $header declares:" >&2
  printf '%s\n' "$declared" >"${TMPDIR:-/tmp}/declared.$$"
  printf '%s\n' "$symbols" | diff "${TMPDIR:-/tmp}/declared.$$" - >&2 || true
  rm -f "${TMPDIR:-/tmp}/declared.$$"
  exit 1
fi
found=$(readelf -d "$object" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
echo "soname: $found"
if [ "$found" != "$soname" ]; then
  echo "FAIL: SONAME is '$found', not $soname" >&2
  exit 1
fi
