#!/usr/bin/env bash
# The Python module as a user installs it: `pip install .` into a fresh
# virtual environment, then its pytest tests against the installed copy.
# The environment is made from Debian's python3, so that pip, the module and
# the tests all use that one interpreter, with Debian's NumPy and pytest
# (no package index is reachable; a pyenv python3 on PATH has neither).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/ensure_packages.sh

ensure_packages "the Python module" python3 python3-dev python3-venv python3-numpy python3-pytest pybind11-dev \
  cmake g++ libturbojpeg0-dev libjpeg-dev libpng-dev libzstd-dev nlohmann-json3-dev

venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-index --quiet .
# From elsewhere, so that the source folder's package cannot shadow the installed one.
cd "$venv"
"$venv/bin/python" -c "import deskcodec, sys; print('deskcodec', deskcodec.__version__, 'from', deskcodec.__file__)"
DESKCODEC_SOURCE_DIR="$OLDPWD" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests"
