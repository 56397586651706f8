#!/bin/sh
# The shipped binaries hold none of the test seams, and the test build of the
# library holds them all (so the names looked for are the right ones).
#   check_no_seams.sh NM SEAMS_LIBRARY SHIPPED...
set -eu
nm_tool="$1"
seams_library="$2"
shift 2
seams="ShouldFail ArmFault FailAlways DisarmAllFaults FaultSiteCalls InjectedFaultCount CountSeam JpegEncoderListed
SetJpegEncoderListed GetImagingActivity BufferAllocationCount"

symbols() { "$nm_tool" -C "$1" 2>/dev/null | sed 's/^.* [A-Za-z] //'; }
# Whole names in namespace deskcodec::platform, with their parameter lists.
has() { grep -q "deskcodec::platform::$2(" <<EOF2
$1
EOF2
}

status=0
in_seams=$(symbols "$seams_library")
for seam in $seams; do
  if ! has "$in_seams" "$seam"; then
    echo "the test build lacks $seam: $seams_library"
    status=1
  fi
done
for shipped in "$@"; do
  listed=$(symbols "$shipped")
  # A binary without a symbol table would pass for the wrong reason.
  if ! grep -q 'deskcodec::platform::AllocateBuffer(' <<EOF2
$listed
EOF2
  then
    echo "no symbol table to check in $shipped"
    status=1
    continue
  fi
  for seam in $seams; do
    if has "$listed" "$seam"; then
      echo "$shipped holds the test seam $seam"
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "no test seams in $shipped"
done
exit "$status"
