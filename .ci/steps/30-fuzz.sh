#!/usr/bin/env bash
# Every libFuzzer target (fuzz/*_fuzz.cpp), built with clang and run for a
# bounded time from its seed folder fuzz/corpus/<target>/ when there is one.
# The library is built with the same sanitizers as the targets so that bad
# accesses inside it are caught too. Fails on the first target that crashes.
#   FUZZ_SECONDS  time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${FUZZ_SECONDS:-60}"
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

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
found=0
for target in "${targets[@]}"; do
  program="build-fuzz/fuzz/$target"
  if [ ! -x "$program" ]; then
    echo "fuzz target $target was not built" >&2
    exit 1
  fi
  found=$((found + 1))
  corpus="$work/$target"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -r "fuzz/corpus/$target/." "$corpus/"
  fi
  echo "-- $target: ${seconds}s from $(find "$corpus" -type f | wc -l) seed(s)"
  if ! "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log" >&2
    for artifact in "$work/$target"-*; do
      [ -f "$artifact" ] || continue
      echo "input that failed ($artifact), first bytes:" >&2
      od -A d -t x1 "$artifact" | head -n 20 >&2
    done
    echo "fuzz target $target failed" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
done
echo "fuzzed $found target(s)"
