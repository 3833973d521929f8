#!/usr/bin/env bash
# Peak resident memory of quorv on inputs of any size: a 5 GiB sparse file
# (verified, and compared with a copy) and a tree of 100,000 files. The
# transfer buffers are fixed for the run, so the figures must not grow with
# the input. Usage: bench/memory.sh FIXTURE_DIR [QUORV_BINARY]
# Needs GNU time (apt-get install time).
set -euo pipefail

fixtures=${1:?usage: bench/memory.sh FIXTURE_DIR [QUORV_BINARY]}
here=$(cd "$(dirname "$0")" && pwd)
quorv=$(realpath "${2:-$here/../build/quorv}")
mkdir -p "$fixtures/sparse1" "$fixtures/sparse2"
cd "$fixtures"

[ -f sparse1/five.gib ] || truncate -s 5G sparse1/five.gib
[ -f sparse2/five.gib ] || truncate -s 5G sparse2/five.gib
touch -r sparse1/five.gib sparse2/five.gib
if [ ! -f many/.done ]; then
  rm -rf many
  python3 - <<'PY'
import os
for d in range(1000):
    folder = os.path.join("many", "d%04d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%03d" % f), "wb") as out:
            out.write(b"x" * (f * 10))
PY
  touch many/.done
fi

peak() {  # arguments for quorv
  /usr/bin/time -v "$quorv" "$@" 2>&1 >/dev/null |
    awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'
}

printf '%-44s %10s\n' "quorv run" "peak KiB"
for arguments in "sparse1 /v3" "sparse1 /v3 /buf 2048" "sparse1 sparse2 /v3" \
                 "sparse1 sparse2 /v3 /buf 10000" "many /v3" "many /d" \
                 "many many /v3"; do
  # shellcheck disable=SC2086
  printf '%-44s %10s\n' "quorv $arguments" "$(peak $arguments)"
done
