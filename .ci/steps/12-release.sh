#!/usr/bin/env bash
# A Release build (the optimiser's own warnings, as a user's build gets them)
# with warnings as errors, then the suite without the browser tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DDESKCODEC_WERROR=ON -DDESKCODEC_BENCH=OFF >/dev/null
cmake --build build-release -j "$(nproc)"
cd build-release
ctest --output-on-failure -j "$(nproc)" -LE browser
