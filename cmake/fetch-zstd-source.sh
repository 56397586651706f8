#!/usr/bin/env bash
# Unpacks Debian's zstd source package into DEST (DEST/lib holds the library's
# sources), for the cross build of the Windows module, which compiles zstd in
# statically. Nothing is done when DEST already holds it.
#   fetch-zstd-source.sh DEST
exec "$(dirname "$0")/fetch-debian-source.sh" zstd lib/zstd.h "$1"
