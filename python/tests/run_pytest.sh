#!/bin/sh
# Runs the module's pytest tests with the interpreter it was built for, or
# reports them skipped (exit 77) with the reason.
#   run_pytest.sh PYTHON TEST_FOLDER [WHY_NOT_BUILT]
python=$1 tests=$2 not_built=$3
if [ -n "$not_built" ]; then
  echo "SKIPPED: $not_built"
  exit 77
fi
if ! "$python" -c "import numpy, pytest" 2>/dev/null; then
  echo "SKIPPED: $python lacks NumPy or pytest (Debian: python3-numpy python3-pytest)"
  exit 77
fi
exec "$python" -m pytest -q -p no:cacheprovider "$tests"
