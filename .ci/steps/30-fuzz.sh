#!/usr/bin/env bash
# Every libFuzzer target (fuzz/*_fuzz.cpp), built with clang and run for a
# bounded time from its seed folder fuzz/corpus/<target>/ when there is one.
# The library is built with the same sanitizers as the targets so that bad
# accesses inside it are caught too. Targets run side by side, one per core,
# and the step's fuzzing time is bounded whatever the number of targets.
# Fails when any target crashes, with each failing target's log and input.
#   FUZZ_TOTAL_SECONDS  wall time for all the fuzzing (default 300), shared
#                       out among the targets
#   FUZZ_SECONDS        time per target instead (no bound on the total)
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/ensure_packages.sh

command -v clang++ >/dev/null 2>&1 || ensure_packages fuzzing clang
major="$(clang++ -dumpversion | cut -d. -f1)"
ensure_packages fuzzing "libclang-rt-${major}-dev"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESKCODEC_WERROR=ON -DDESKCODEC_FUZZ=ON \
  -DDESKCODEC_SANITIZE=address,undefined \
  -DDESKCODEC_TESTS=OFF -DDESKCODEC_BENCH=OFF -DDESKCODEC_TOOLS=OFF >/dev/null
targets=()
for source in fuzz/*_fuzz.cpp; do
  [ -e "$source" ] && targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
# Only the targets: the shared module does not link with clang's sanitizers.
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

jobs=$(nproc)
if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
else
  # Rounds of $jobs targets at a time, each round the same length.
  rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  seconds=$(( ${FUZZ_TOTAL_SECONDS:-300} / rounds ))
  [ "$seconds" -lt 10 ] && seconds=10
fi
echo "fuzzing ${#targets[@]} target(s) for ${seconds}s each, $jobs at a time"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  if [ ! -x "build-fuzz/fuzz/$target" ]; then
    echo "fuzz target $target was not built" >&2
    exit 1
  fi
done

# fuzz TARGET: runs one target from its seeds; its log goes to $work.
fuzz() {
  local target=$1 corpus="$work/$1"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -r "fuzz/corpus/$target/." "$corpus/"
  fi
  echo "-- $target: ${seconds}s from $(find "$corpus" -type f | wc -l) seed(s)"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$corpus" >"$work/$target.log" 2>&1
}

failed=()
running=()
# reap: waits for the oldest running target and reports it.
reap() {
  local target=${running[0]%%:*} pid=${running[0]#*:}
  running=("${running[@]:1}")
  if wait "$pid"; then
    echo "-- $target done"
    grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
    return
  fi
  failed+=("$target")
  tail -n 60 "$work/$target.log" >&2
  for artifact in "$work/$target"-*; do
    [ -f "$artifact" ] || continue
    echo "input that failed ($artifact), first bytes:" >&2
    od -A d -t x1 "$artifact" | head -n 20 >&2
  done
  echo "fuzz target $target failed" >&2
}
for target in "${targets[@]}"; do
  [ ${#running[@]} -ge "$jobs" ] && reap
  fuzz "$target" &
  running+=("$target:$!")
done
while [ ${#running[@]} -gt 0 ]; do reap; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzed ${#targets[@]} target(s)"
