#!/bin/sh
# Parameterised cases print as names, not as raw bytes ("GetParam() =
# 16-byte object <7F-E9 ...>"): each test program's list is checked.
# Usage: check_case_names.sh TEST_PROGRAM...
status=0
for program in "$@"; do
  dumped=$("$program" --gtest_list_tests | grep -- '-byte object <')
  if [ -n "$dumped" ]; then
    echo "$(basename "$program") prints cases as bytes:"
    echo "$dumped" | head -n 3
    status=1
  fi
done
[ $status -eq 0 ] && echo "every case has a readable name"
exit $status
