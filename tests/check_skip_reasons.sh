#!/bin/sh
# Every skipped case says why: each GTEST_SKIP() in the tests and benchmarks
# streams a reason on the same line. Usage: check_skip_reasons.sh SOURCE_DIR
cd "$1" || exit 2
bare=$(grep -rn 'GTEST_SKIP()' tests bench | grep -v 'GTEST_SKIP() *<<' | grep -v 'check_skip_reasons')
if [ -n "$bare" ]; then
  echo "skips without a reason:"
  echo "$bare"
  exit 1
fi
echo "every skip gives its reason"
