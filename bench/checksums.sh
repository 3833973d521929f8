#!/usr/bin/env bash
# The speed of checksum lists against the tools people use for them, as
# the ratios the checksum issue asks for, all from one run.
# Usage: bench/checksums.sh FIXTURE_DIR [QUORV_BINARY]
# Builds once in FIXTURE_DIR a 2 GiB file and 20,000 files of 1-16 KiB
# (about 2.3 GB), and for the memory case a list of 1,000,000 lines; warms
# the cache; times each command with hyperfine (medians) and prints the
# ratios, then the peak resident memory of an audit of the long list.
# Needs hyperfine, openssl, xxhash (xxhsum), hashdeep and GNU time
# (apt-get install hyperfine openssl xxhash hashdeep time).
set -euo pipefail

fixtures=${1:?usage: bench/checksums.sh FIXTURE_DIR [QUORV_BINARY]}
here=$(cd "$(dirname "$0")" && pwd)
quorv=$(realpath "${2:-$here/../build/quorv}")
runs=${BENCH_RUNS:-5}
mkdir -p "$fixtures"
cd "$fixtures"

if [ ! -f big/.done ]; then
  rm -rf big && mkdir big
  head -c $((2048 * 1024 * 1024)) /dev/urandom > big/file.bin
  touch big/.done
fi
if [ ! -f small/.done ]; then
  rm -rf small
  python3 - <<'PY'
import os, random
random.seed(7)
for d in range(200):
    folder = os.path.join("small", "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%03d.dat" % f), "wb") as out:
            out.write(os.urandom(random.randint(1024, 16384)))
PY
  touch small/.done
fi

# Lists to check against, and the warm cache.
(cd small && hashdeep -r -c sha256 . > ../small.hashdeep)
"$quorv" small /v3 /hash.small.sha256 > /dev/null
cat big/file.bin > /dev/null
tar -cf - small | cat > /dev/null

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
bench() {  # name, then commands
  local name=$1
  shift
  hyperfine --style none --warmup 1 --runs "$runs" -i \
    --export-json "$results/$name.json" "$@" > /dev/null
}

bench big \
  "$quorv big/file.bin /v3" \
  "$quorv big/file.bin /v3 /hash.$results/b.xxh128" \
  "$quorv big/file.bin /v3 /hash.$results/b.sha256" \
  "openssl dgst -sha256 big/file.bin" \
  "xxhsum -H2 big/file.bin"
bench small \
  "$quorv small /v3" \
  "$quorv small /v3 /hash.$results/s.sha256" \
  "$quorv small /v3 /hash.$results/s.xxh128" \
  "$quorv small /v3 /audit.small.sha256" \
  "sh -c 'cd small && hashdeep -r -c sha256 . > /dev/null'" \
  "sh -c 'cd small && hashdeep -a -k ../small.hashdeep -r . > /dev/null'"

python3 - "$results" <<'PY'
import json, os, sys
folder = sys.argv[1]
def medians(name):
    return [r["median"] for r in
            json.load(open(os.path.join(folder, name + ".json")))["results"]]
verify, xxh, sha, openssl, xxhsum = medians("big")
print("Cached 2 GiB file (medians): verify %.3f s, /hash xxh128 %.3f s, "
      "/hash sha256 %.3f s, openssl dgst %.3f s, xxhsum -H2 %.3f s"
      % (verify, xxh, sha, openssl, xxhsum))
print("  /hash.x.xxh128 speed / verify speed        %5.2f  (target >= 0.8)"
      % (verify / xxh))
print("  /hash.x.sha256 speed / openssl dgst speed  %5.2f  (target >= 0.9)"
      % (openssl / sha))
verify, sha, xxh, audit, hashdeep, hashdeepAudit = medians("small")
print("Cached 20,000 small files (medians): verify %.3f s, /hash sha256 %.3f s, "
      "/hash xxh128 %.3f s, /audit %.3f s, hashdeep -r %.3f s, hashdeep -a %.3f s"
      % (verify, sha, xxh, audit, hashdeep, hashdeepAudit))
print("  /hash sha256 speed / hashdeep -r speed     %5.2f  (target >= 3)"
      % (hashdeep / sha))
print("  /hash xxh128 speed / verify speed          %5.2f  (target >= 0.9)"
      % (verify / xxh))
print("  /audit speed / hashdeep -a -k speed        %5.2f  (target >= 2)"
      % (hashdeepAudit / audit))
PY

# Memory: an audit of a list of 1,000,000 lines (names of files that are
# not there: every one is reported missing, so the whole list is held).
if [ ! -f million.sha256 ]; then
  python3 - <<'PY'
import hashlib
with open("million.sha256", "w") as out:
    for i in range(1000000):
        name = "folder%03d/some file name %07d.dat" % (i % 1000, i)
        out.write(hashlib.sha256(name.encode()).hexdigest() + "  " + name + "\n")
PY
fi
mkdir -p emptytree
kb=$(/usr/bin/time -v "$quorv" emptytree /v3 /audit.million.sha256 2>&1 >/dev/null |
     awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
size=$(stat -c %s million.sha256)
python3 -c "
size, kb = $size, $kb
limit = 2 * size + 16 * 1024 * 1024
print('Audit of 1,000,000 lines: peak %.1f MiB, list %.1f MiB, limit %.1f MiB (2x list + 16 MiB): %s'
      % (kb / 1024, size / 2**20, limit / 2**20, 'within' if kb * 1024 <= limit else 'OVER'))"
