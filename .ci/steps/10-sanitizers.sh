#!/usr/bin/env bash
# The suite under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDESKCODEC_WERROR=ON -DDESKCODEC_SANITIZE=address,undefined \
  -DDESKCODEC_BENCH=OFF >/dev/null
cmake --build build-asan -j "$(nproc)"
cd build-asan
ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$(nproc)"
