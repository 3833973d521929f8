#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time on a fresh copy of its seed corpus. Any crash, sanitizer report,
# leak, timeout or broken property fails the script; the input that caused
# it is kept under build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${QUORV_FUZZ_SECONDS:-12}
build="$root/build-fuzz"
targets="command_line wildcard path_text resolve_path format_thousands"

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORV_WERROR=ON -DQUORV_FUZZ=ON \
  -DQUORV_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" \
  --target $(for t in $targets; do printf '%s_fuzz ' "$t"; done)

# The command-line and path-resolution targets change their working
# directory, so every path handed to them is absolute.
rm -rf "$build/corpus" "$build/artifacts"
mkdir -p "$build/artifacts"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
failed=""
for t in $targets; do
  echo "== $t (${seconds}s)"
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/corpus/$t/." "$corpus/" -R
  # Longer inputs for the command line reach the path-length limit.
  max_len=4096
  if [ "$t" = command_line ]; then max_len=9000; fi
  if ! "$build/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" \
      -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      "$corpus"; then
    failed="$failed $t"
  fi
done

if [ -n "$failed" ]; then
  echo "== fuzzing found problems in:$failed (inputs in $build/artifacts)"
  exit 1
fi
echo "== fuzzing clean"
