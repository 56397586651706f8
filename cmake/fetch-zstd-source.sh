#!/usr/bin/env bash
# Unpacks Debian's zstd source package into DEST (DEST/lib holds the library's
# sources), for the cross build of the Windows module, which compiles zstd in
# statically. Nothing is done when DEST already holds it, so a build tree
# keeps its copy.
#   fetch-zstd-source.sh DEST
# apt needs a deb-src entry for this; run as root, the script adds one for
# the Debian mirror that the deb entries already name.
set -euo pipefail
dest="$1"
[ -f "$dest/lib/zstd.h" ] && exit 0

# deb-src twins of the Debian deb entries, in a file of their own.
add_source_entries() {
  local list=/etc/apt/sources.list.d/deskcodec-deb-src.sources
  local found=0
  : >"$list.new"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && [ "$file" != "$list" ] || continue
    grep -qi 'debian-archive-keyring\|deb\.debian\.org\|/debian' "$file" || continue
    sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$file" >>"$list.new"
    printf '\n' >>"$list.new"
    found=1
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"${list%.sources}.list"
    [ -s "${list%.sources}.list" ] && found=1 || rm -f "${list%.sources}.list"
  fi
  if [ "$found" -eq 0 ]; then
    rm -f "$list.new"
    echo "fetch-zstd-source: no Debian entry in the apt sources to add deb-src for" >&2
    exit 1
  fi
  mv "$list.new" "$list"
  apt-get update -qq
}

if ! apt-cache showsrc zstd 2>/dev/null | grep -q '^Package:'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fetch-zstd-source: apt has no deb-src entry; add one (or run this as root) and retry" >&2
    exit 1
  fi
  add_source_entries
fi

parent=$(dirname "$dest")
mkdir -p "$parent"
work=$(mktemp -d "$parent/zstd-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user writes here too

# Newest version first; a mirror may lack some (a security update's sources,
# say), so the next one is tried.
package=$(apt-cache showsrc zstd | sed -n 's/^Package: //p' | head -n 1)
versions=$(apt-cache showsrc zstd | sed -n 's/^Version: //p' | sort -u -r -V)
fetched=0
for version in $versions; do
  if (cd "$work" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
    fetched=1
    break
  fi
  rm -rf "${work:?}"/*
done
if [ "$fetched" -eq 0 ]; then
  echo "fetch-zstd-source: no version of the $package source package could be fetched ($versions)" >&2
  exit 1
fi
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name '*zstd-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/lib/zstd.h" ]; then
  echo "fetch-zstd-source: apt-get source zstd gave no lib/zstd.h" >&2
  exit 1
fi
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "zstd sources: $(basename "$unpacked") in $dest"
