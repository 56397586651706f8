#!/bin/sh
# deskcodec.dll exports DriverProc alone, by that plain name, and it and the
# other programs given (the one holding the static libvpx, say) import only
# DLLs that every Windows installation has: the C and C++ runtimes and the
# thread library are linked in, not imported, and threads are Windows' own
# (no winpthread linked in either).
#   check_dll_tables.sh <objdump> <deskcodec.dll> [<program.exe>...]
set -eu
objdump="$1"
module="$2"
shift 2
nm_tool="${objdump%objdump}nm"
table=$("$objdump" -p "$module")

exports=$(printf '%s\n' "$table" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { listing = 1; next }
  listing && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF; next }
  listing { listing = 0 }')
echo "exports: $(echo $exports)"
if [ "$exports" != "DriverProc" ]; then
  echo "FAIL: the export table must hold exactly DriverProc" >&2
  exit 1
fi

status=0
for binary in "$module" "$@"; do
  imports=$("$objdump" -p "$binary" | awk '/DLL Name:/ { print $3 }')
  echo "$(basename "$binary") imports: $(echo $imports)"
  for dll in $imports; do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    case "$lower" in
      libgcc*|libstdc++*|libwinpthread*)
        echo "FAIL: $dll is a toolchain runtime and must be linked statically" >&2
        status=1 ;;
      kernel32.dll|user32.dll|gdi32.dll|gdiplus.dll|ole32.dll|oleaut32.dll|msvcrt.dll|advapi32.dll|msvfw32.dll|winmm.dll)
        ;;
      *)
        echo "FAIL: $dll is not a system DLL" >&2
        status=1 ;;
    esac
  done
  if "$nm_tool" "$binary" 2>/dev/null | grep -q ' T _\?pthread_create$'; then
    echo "FAIL: $(basename "$binary") holds winpthread; the module uses Windows threads" >&2
    status=1
  fi
done
exit $status
