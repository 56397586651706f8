#!/usr/bin/env bash
# The plain and SSE2 dispatch on a machine that has AVX2: the kernel checker
# and the kernel tests on an emulated processor without AVX2 (qemu-user's
# Nehalem model), then the whole suite twice more with the vector sets hidden
# through DESKCODEC_CPU. Uses the build that ./run test made. Its runs are
# bounded by CPU_MASK_MINUTES (default 8) together.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/ensure_packages.sh
ensure_packages "running kernels on a processor without AVX2" qemu-user

minutes="${CPU_MASK_MINUTES:-8}"
left() {
  local seconds=$(( deadline - $(date +%s) ))
  if [ "$seconds" -le 0 ]; then
    echo "vector-paths step: over its $minutes minutes" >&2
    exit 1
  fi
  echo "$seconds"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESKCODEC_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
# The bound is for the runs, not for a build that ./run test left to do.
deadline=$(( $(date +%s) + minutes * 60 ))

# The probe must see SSE2 without AVX2 there, and every entry must agree.
emulated=(qemu-x86_64 -cpu Nehalem)
output=$(timeout "$(left)" "${emulated[@]}" build/tests/kernel_check)
echo "$output"
grep -q '^kernel table sse2 (processor: sse2;' <<<"$output"
for program in kernel_table_test delta_stream_test pixel_kernels_test fastlz2_test; do
  echo "-- $program on the emulated processor"
  timeout "$(left)" "${emulated[@]}" "build/tests/$program" --gtest_brief=1
done

for mask in sse2 plain; do
  echo "-- the suite with DESKCODEC_CPU=$mask"
  (cd build && DESKCODEC_CPU=$mask timeout "$(left)" ctest --output-on-failure -j "$(nproc)")
done
