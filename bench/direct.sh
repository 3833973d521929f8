#!/usr/bin/env bash
# Uncached verify of one 2 GiB file against dd reading it past the cache.
# Usage: bench/direct.sh FOLDER [QUORV_BINARY]
# Makes FOLDER/direct/big.bin once (2 GiB of random bytes, on the medium to
# measure). Each round drops the file from the page cache (and checks with
# mincore that nothing is left), then times, in turn,
#   quorv FILE /-c /buf 2048 /v3
#   dd if=FILE of=/dev/null bs=1M iflag=direct
# by wall clock, and prints each run's rate, the medians and the ratio
# quorv / dd. BENCH_ROUNDS sets the rounds (default 5).
set -euo pipefail

folder=${1:?usage: bench/direct.sh FOLDER [QUORV_BINARY]}
here=$(cd "$(dirname "$0")" && pwd)
quorv=$(realpath "${2:-$here/../build/quorv}")
rounds=${BENCH_ROUNDS:-5}
mkdir -p "$folder/direct"
cd "$folder/direct"

size=$((2 * 1024 * 1024 * 1024))
if [ "$(stat -c %s big.bin 2>/dev/null || echo 0)" != "$size" ]; then
  head -c "$size" /dev/urandom > big.bin
  sync
fi
cc -O2 -o evict "$here/evict.c"

# Seconds taken by the command, with the file evicted first.
timed() {
  ./evict big.bin >/dev/null || { echo "big.bin is still cached" >&2; exit 1; }
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "file: $folder/direct/big.bin ($size bytes), $rounds rounds"
quorv_times=()
dd_times=()
for round in $(seq "$rounds"); do
  q=$(timed "$quorv" "$PWD/big.bin" /-c /buf 2048 /v3)
  d=$(timed dd if=big.bin of=/dev/null bs=1M iflag=direct)
  quorv_times+=("$q")
  dd_times+=("$d")
  printf 'round %d: quorv /-c /buf 2048 %8.1f MB/s   dd iflag=direct bs=1M %8.1f MB/s\n' \
    "$round" "$(echo "$size / $q / 1000000" | bc -l)" \
    "$(echo "$size / $d / 1000000" | bc -l)"
done
q=$(printf '%s\n' "${quorv_times[@]}" | median)
d=$(printf '%s\n' "${dd_times[@]}" | median)
printf 'median: quorv %.3f s (%.1f MB/s), dd %.3f s (%.1f MB/s)\n' \
  "$q" "$(echo "$size / $q / 1000000" | bc -l)" \
  "$d" "$(echo "$size / $d / 1000000" | bc -l)"
printf 'ratio quorv / dd throughput: %.2f\n' "$(echo "$d / $q" | bc -l)"
