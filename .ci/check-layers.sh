#!/usr/bin/env bash
# Checks the include graph against the layout table in README.md: every
# quoted include of one of the table's folders must come from the file's own
# folder or from one the table lists under "Includes from" for it ("any"
# allows everything). Also fails when a source file lies in no folder of the
# table, or a folder of the table does not exist.
#
#   .ci/check-layers.sh [SOURCE_ROOT]      (default: the repository)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# "folder<TAB>allowed folders (space-separated, or any, or empty)" per folder.
rules=$(awk '
  /^## Layout/ { inside = 1; next }
  inside && /^## / { inside = 0 }
  inside && /^\|/ && !/^\|[- |]*$/ && !/^\| Folder/ {
    n = split($0, cell, "|")
    if (n < 5) next
    folders = cell[2]; includes = cell[4]
    allowed = ""
    if (includes ~ /(^|[^a-z])any([^a-z]|$)/) allowed = "any"
    else while (match(includes, /`[^`]+`/)) {
      item = substr(includes, RSTART + 1, RLENGTH - 2); sub(/\/$/, "", item)
      allowed = allowed " " item
      includes = substr(includes, RSTART + RLENGTH)
    }
    while (match(folders, /`[^`]+`/)) {
      item = substr(folders, RSTART + 1, RLENGTH - 2); sub(/\/$/, "", item)
      printf "%s\t%s\n", item, allowed
      folders = substr(folders, RSTART + RLENGTH)
    }
  }' README.md)
if [ -z "$rules" ]; then
  echo "check-layers: no layout table (## Layout, columns Folder | What | Includes from) in README.md" >&2
  exit 1
fi

declare -A allowed
folders=()
while IFS=$'\t' read -r folder list; do
  allowed[$folder]=$list
  folders+=("$folder")
done <<<"$rules"

# The folder of the table a path lies in, the longest match first.
layer_of() {
  local path=$1 best=""
  for folder in "${folders[@]}"; do
    if [[ $path == "$folder"/* && ${#folder} -gt ${#best} ]]; then best=$folder; fi
  done
  printf '%s' "$best"
}

status=0
for folder in "${folders[@]}"; do
  if [ ! -d "$folder" ]; then
    echo "check-layers: README lists $folder/, which does not exist"
    status=1
  fi
done
while IFS= read -r -d '' file; do
  from=$(layer_of "$file")
  if [ -z "$from" ]; then
    echo "check-layers: $file is in no folder of README's layout table"
    status=1
    continue
  fi
  [ "${allowed[$from]}" = "any" ] && continue
  while IFS=: read -r line target; do
    # The public header is included as "deskcodec/...", from include/.
    if [[ $target == deskcodec/* ]]; then to=$(layer_of "include/$target"); else to=$(layer_of "$target"); fi
    [ -n "$to" ] || continue
    [ "$to" = "$from" ] && continue
    if [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "$file:$line: $from/ includes $to/ (\"$target\"), which README's layout table does not allow"
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find . \( -path ./build -o -path './build-*' -o -path './.*' -o -name node_modules \) -prune -o \
         \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -type f -printf '%P\0')

[ "$status" -eq 0 ] && echo "check-layers: the include graph follows README's layout table"
exit "$status"
