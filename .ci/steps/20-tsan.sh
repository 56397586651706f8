#!/usr/bin/env bash
# The suite under ThreadSanitizer: every split-mode frame codes its two
# halves on two threads, and the load test runs 32 sessions on 16 threads.
#   TSAN_TESTS     "all" (the default) runs the whole suite, "threaded" the
#                  programs that start threads, or a list of test programs
#   TSAN_MINUTES   time limit for the whole run of the tests (default 20)
# The suite is built without the tool; the share server's own tests (its
# I/O threads, frame hub and control links) are then built with it and run
# too, unless a list of programs is asked for.
set -euo pipefail
cd "$(dirname "$0")/../.."
minutes="${TSAN_MINUTES:-20}"
default_programs="many_codecs_test encoder_test roundtrip_test api_test driver_test delta_stream_test
                  fault_injection_test hostile_packet_test stripes_test"
selection="${TSAN_TESTS:-all}"
[ "$selection" = "threaded" ] && selection="$default_programs"
read -r -a programs <<<"$(echo $selection)"

# ThreadSanitizer needs a fixed address layout; kernels with more random
# bits in mmap addresses than it expects break it, so run without
# randomisation there. (Test discovery runs the programs during the build.)
norandom=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ] && command -v setarch >/dev/null 2>&1; then
  norandom=(setarch "$(uname -m)" -R)
fi

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESKCODEC_WERROR=ON -DDESKCODEC_SANITIZE=thread \
  -DDESKCODEC_BENCH=OFF -DDESKCODEC_TOOLS=OFF >/dev/null

if [ "${programs[*]}" = "all" ]; then
  "${norandom[@]}" cmake --build build-tsan -j "$(nproc)"
  filter=()
else
  # Keep the programs this tree has; each one's suites select its cases.
  present=()
  for program in "${programs[@]}"; do
    [ -e "tests/$program.cpp" ] && present+=("$program")
  done
  if [ ${#present[@]} -eq 0 ]; then
    echo "none of the threaded test programs exist: ${programs[*]}" >&2
    exit 1
  fi
  "${norandom[@]}" cmake --build build-tsan -j "$(nproc)" --target "${present[@]}"
  suites=()
  for program in "${present[@]}"; do
    while IFS= read -r suite; do
      suites+=("${suite//./\\.}")
    done < <("${norandom[@]}" "build-tsan/tests/$program" --gtest_list_tests | sed 's/ .*//' | grep -E '^[^ ].*\.$')
  done
  regex="^($(IFS='|'; echo "${suites[*]}"))"
  filter=(-R "$regex")
  echo "ThreadSanitizer: ${present[*]}"
fi

cd build-tsan
# A report fails the test (exit code 66); every report is printed in full.
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1 exitcode=66}"
"${norandom[@]}" timeout "$((minutes * 60))" \
  ctest --output-on-failure -j "$(nproc)" --timeout 900 "${filter[@]}"

[ "${programs[*]}" = "all" ] || exit 0
cd ..
cmake -S . -B build-tsan -DDESKCODEC_TOOLS=ON >/dev/null
share_programs=(share_server_test share_control_test)
"${norandom[@]}" cmake --build build-tsan -j "$(nproc)" --target "${share_programs[@]}"
for program in "${share_programs[@]}"; do
  echo "ThreadSanitizer: $program"
  "${norandom[@]}" timeout 600 "build-tsan/tests/$program" --gtest_brief=1
done
