#!/bin/sh
# Runs the module's pytest tests with the interpreter it was built for, or
# reports them skipped (exit 77) with the reason.
#   run_pytest.sh PYTHON BUILT(ON|OFF) TEST_FOLDER
python=$1 built=$2 tests=$3
if [ "$built" != ON ]; then
  echo "SKIPPED: the Python module was not built (needs pybind11-dev and python3-dev)"
  exit 77
fi
if ! "$python" -c "import numpy, pytest" 2>/dev/null; then
  echo "SKIPPED: $python lacks NumPy or pytest (Debian: python3-numpy python3-pytest)"
  exit 77
fi
exec "$python" -m pytest -q -p no:cacheprovider "$tests"
