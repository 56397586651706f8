#!/usr/bin/env bash
# Unpacks a Debian source package into DEST, for the cross build of the
# Windows module, which compiles such libraries in statically. Nothing is
# done when DEST already holds MARKER (a file the package's tree has), so a
# build tree keeps its copy.
#   fetch-debian-source.sh PACKAGE MARKER DEST
# apt needs a deb-src entry for this; run as root, the script adds one for
# the Debian mirror that the deb entries already name. apt checks every file
# it fetches against the signed archive index, dpkg-source checks them
# against the .dsc, and the unpacked tree must name the version asked for.
set -euo pipefail
name="$1"
marker="$2"
dest="$3"
[ -f "$dest/$marker" ] && exit 0
say() { echo "fetch-debian-source ($name): $*" >&2; }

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
    say "no Debian entry in the apt sources to add deb-src for"
    exit 1
  fi
  mv "$list.new" "$list"
  apt-get update -qq
}

if ! apt-cache showsrc "$name" 2>/dev/null | grep -q '^Package:'; then
  if [ "$(id -u)" -ne 0 ]; then
    say "apt has no deb-src entry; add one (or run this as root) and retry"
    exit 1
  fi
  add_source_entries
fi

parent=$(dirname "$dest")
mkdir -p "$parent"
work=$(mktemp -d "$parent/$name-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user writes here too

# Newest version first; a mirror may lack some (a security update's sources,
# say), so the next one is tried.
package=$(apt-cache showsrc "$name" | sed -n 's/^Package: //p' | head -n 1)
versions=$(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -u -r -V)
fetched=""
for version in $versions; do
  if (cd "$work" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
    fetched=$version
    break
  fi
  rm -rf "${work:?}"/*
done
if [ -z "$fetched" ]; then
  say "no version of the $package source package could be fetched ($versions)"
  exit 1
fi
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/$marker" ]; then
  say "apt-get source $package gave no $marker"
  exit 1
fi
unpacked_version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*$/\1/p' "$unpacked/debian/changelog")
if [ "$unpacked_version" != "$fetched" ]; then
  say "asked for $package $fetched, the unpacked tree says $unpacked_version"
  exit 1
fi
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "$name sources: $package $fetched in $dest"
