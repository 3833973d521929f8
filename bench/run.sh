#!/usr/bin/env bash
# Side-by-side timing of quorv against the tools people use to check copies.
# Usage: bench/run.sh FIXTURE_DIR [QUORV_BINARY]
# Builds the fixtures once in FIXTURE_DIR (about 2.6 GB), warms the page
# cache, times every command with hyperfine and prints medians, the ratio
# best peer median / quorv median per scenario, and peak resident memory of
# each quorv run. Needs hyperfine, rsync, diffutils and GNU time
# (apt-get install hyperfine rsync time).
set -euo pipefail

fixtures=${1:?usage: bench/run.sh FIXTURE_DIR [QUORV_BINARY]}
here=$(cd "$(dirname "$0")" && pwd)
quorv=$(realpath "${2:-$here/../build/quorv}")
runs=${BENCH_RUNS:-5}
mkdir -p "$fixtures"
cd "$fixtures"

make_big() {
  [ -f A/.done ] && return
  rm -rf A A2
  mkdir -p A
  for i in 1 2 3 4; do
    head -c $((256 * 1024 * 1024)) /dev/urandom > "A/big$i.bin"
  done
  cp -a A A2
  touch A/.done A2/.done
}

make_small() {
  [ -f B/.done ] && return
  rm -rf B B2
  python3 - <<'PY'
import os, random
random.seed(7)
for d in range(200):
    folder = os.path.join("B", "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%03d.dat" % f), "wb") as out:
            out.write(os.urandom(random.randint(1024, 16384)))
PY
  cp -a B B2
  touch B/.done B2/.done
}

make_empty() {
  [ -f C/.done ] && return
  rm -rf C
  python3 - <<'PY'
import os
for d in range(2000):
    folder = os.path.join("C", "d%04d" % d)
    os.makedirs(folder)
    for f in range(50):
        open(os.path.join(folder, "e%02d" % f), "w").close()
PY
  touch C/.done
}

make_big
make_small
make_empty
cc -O2 -o readloop "$here/readloop.c"

# Warm the page cache.
cat A/* A2/* > /dev/null
tar -cf - B B2 C | cat > /dev/null

results=$(mktemp -d)
bench() {  # name, then commands
  local name=$1
  shift
  hyperfine --style none --warmup 1 --runs "$runs" -i \
    --export-json "$results/$name.json" "$@" > /dev/null
}

bench verify_big \
  "$quorv A /v3" \
  "find A -type f -exec cat {} + > /dev/null" \
  "sh -c 'for f in A/*.bin; do dd if=\$f of=/dev/null bs=1M status=none; done'" \
  "./readloop 8192 A/big1.bin A/big2.bin A/big3.bin A/big4.bin"
bench verify_big_buf2048 \
  "$quorv A /v3 /buf 2048" \
  "find A -type f -exec cat {} + > /dev/null" \
  "sh -c 'for f in A/*.bin; do dd if=\$f of=/dev/null bs=1M status=none; done'"
bench compare_big \
  "$quorv A A2 /v3 /e" \
  "diff -rq A A2" \
  "sh -c 'for f in A/*.bin; do cmp \$f A2/\${f#A/}; done'" \
  "rsync -rn --checksum A/ A2/"
bench compare_big_buf2048 \
  "$quorv A A2 /v3 /e /buf 2048" \
  "diff -rq A A2" \
  "sh -c 'for f in A/*.bin; do cmp \$f A2/\${f#A/}; done'" \
  "rsync -rn --checksum A/ A2/"
bench compare_small \
  "$quorv B B2 /v3 /e" \
  "diff -rq B B2"
bench verify_small \
  "$quorv B /v3" \
  "find B -type f -exec cat {} + > /dev/null" \
  "tar -cf - B | cat > /dev/null"
bench list_entries \
  "$quorv C /d" \
  "find C | wc -l" \
  "ls -fR C | wc -l"

python3 - "$results" <<'PY'
import json, os, sys
folder = sys.argv[1]
print("%-22s %-58s %10s" % ("scenario", "command", "median s"))
for name in ["verify_big", "verify_big_buf2048", "compare_big",
             "compare_big_buf2048", "compare_small", "verify_small",
             "list_entries"]:
    data = json.load(open(os.path.join(folder, name + ".json")))["results"]
    quorv = data[0]["median"]
    for result in data:
        print("%-22s %-58s %10.4f" % (name, result["command"][:58], result["median"]))
    best = min(r["median"] for r in data[1:])
    print("%-22s %-58s %10.2f" % (name, "ratio best peer / quorv", best / quorv))
    for result in data[1:]:
        print("%-22s %-58s %10.2f" % (name, "  ratio " + result["command"][:40] + " / quorv",
                                      result["median"] / quorv))
PY

echo
echo "Cached read() limit over A (1 GiB):"
for command in "dd if=A/big1.bin of=/dev/null bs=1M" "./readloop 8192 A/big1.bin"; do
  start=$(date +%s.%N)
  $command 2>/dev/null
  end=$(date +%s.%N)
  python3 -c "print('  %-40s %6.2f GB/s' % ('$command', 268435456 / ($end - $start) / 1e9))"
done

echo
echo "Peak resident memory of each quorv run:"
for arguments in "A /v3" "A /v3 /buf 2048" "A A2 /v3 /e" "A A2 /v3 /e /buf 2048" \
                 "B /v3" "B B2 /v3 /e" "C /d"; do
  # shellcheck disable=SC2086
  kb=$(/usr/bin/time -v "$quorv" $arguments 2>&1 >/dev/null |
       awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
  printf '  quorv %-28s %8s KiB\n' "$arguments" "$kb"
done
rm -rf "$results"
