#!/usr/bin/env bash
# Reading speed against peers and against an earlier build, cached and cold,
# on one device and across two. Every scenario runs its commands in
# interleaved rounds (one run of each command per round, in turn), so that a
# busy period hits all of them alike; the table gives each command's median
# and spread (lowest and highest run as a share of the median), and each
# scenario's ratio (the other command's median / quorv's) against its
# target, all from this one run.
#
# Usage: bench/io.sh FIXTURE_DIR [QUORV_BINARY]
#   BASE_REF   git revision built as the earlier quorv (default: the first
#              parent of the commit that brought reader threads, taken from
#              the history as the last commit without src/tree/read_ahead.cc)
#   ROUNDS     rounds per cold scenario (default 5; cached ones run three
#              times as many)
#   TWO_DIR    a directory on another device for the second tree (default: a
#              fresh folder on the tmpfs /dev/shm)
#   ONLY       run only the scenarios whose name holds this text
#
# Cold runs drop each fixture from the page cache first (bench/evict.c: write
# back, POSIX_FADV_DONTNEED, and mincore must find no page left of any of its
# files, else the round stops). Fixtures take about 4.5 GB in FIXTURE_DIR and 1 GiB in
# TWO_DIR. Needs cc, cmake, rsync, diffutils, fio and GNU time (apt-get
# install fio rsync time).
set -euo pipefail

fixtures=${1:?usage: bench/io.sh FIXTURE_DIR [QUORV_BINARY]}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
quorv=$(realpath "${2:-$repo/build/quorv}")
rounds=${ROUNDS:-5}
two=${TWO_DIR:-/dev/shm/quorv-bench-two}
mkdir -p "$fixtures" "$two"
fixtures=$(realpath "$fixtures")
two=$(realpath "$two")

if [ -z "${BASE_REF:-}" ]; then
  first=$(git -C "$repo" log --format=%H --diff-filter=A -- src/tree/read_ahead.cc | tail -1)
  BASE_REF=${first:+$first^}
  BASE_REF=${BASE_REF:-HEAD}
fi
base_commit=$(git -C "$repo" rev-parse "$BASE_REF")

cd "$fixtures"
if [ ! -x "base-$base_commit/quorv" ]; then
  rm -rf base-src
  mkdir base-src
  git -C "$repo" archive "$base_commit" | tar -x -C base-src
  cmake -S base-src -B "base-$base_commit" -DQUORV_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "base-$base_commit" -j"$(nproc)" >/dev/null
fi
base="$fixtures/base-$base_commit/quorv"
cc -O2 -o evict "$here/evict.c"

if [ ! -f A/.done ]; then
  rm -rf A A2
  mkdir A
  for i in 1 2 3 4; do head -c $((256 * 1024 * 1024)) /dev/urandom > "A/big$i.bin"; done
  cp -a A A2
  touch A/.done A2/.done
fi
if [ ! -f H/.done ]; then
  rm -rf H
  mkdir H
  head -c $((2048 * 1024 * 1024)) /dev/urandom > H/huge.bin
  touch H/.done
fi
if [ ! -f S/.done ]; then
  rm -rf S
  python3 - <<'PY'
import os, random
random.seed(7)
for d in range(200):
    folder = os.path.join("S", "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "f%03d.dat" % f), "wb") as out:
            out.write(os.urandom(random.randint(1024, 16384)))
PY
  touch S/.done
fi
if [ ! -f S2/.done ]; then
  rm -rf S2
  cp -a S S2
fi
if [ ! -f "$two/A/.done" ]; then
  rm -rf "$two/A"
  cp -a A "$two/A"
fi

export QUORV="$quorv" BASE="$base" FIXTURES="$fixtures" TWO="$two" ROUNDS="$rounds"
export BASE_COMMIT="$base_commit" ONLY="${ONLY:-}"
python3 - <<'PY'
import os, statistics, subprocess, sys, time

quorv, base, fx, two = (os.environ[k] for k in ("QUORV", "BASE", "FIXTURES", "TWO"))
rounds = int(os.environ["ROUNDS"])
os.chdir(fx)

def evict(paths):
    # Pages a run has just read may sit a moment in the kernel's per-core
    # batches, where they cannot be dropped yet: asked again a few times.
    for attempt in range(5):
        done = subprocess.run("find %s -type f -print0 | xargs -0 ./evict > /dev/null"
                              % " ".join(paths), shell=True)
        if done.returncode == 0:
            return
        time.sleep(0.2)
    sys.exit("bench: a fixture stayed in the page cache; no cold round")

def warm(paths):
    for p in paths:
        subprocess.run("find %s -type f -exec cat {} + > /dev/null" % p, shell=True)

def run(command):
    start = time.perf_counter()
    done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0, 1):  # cmp and diff say 1 for "differ"
        sys.exit("bench: %s failed with %d" % (command, done.returncode))
    return elapsed

cmp_loop = "sh -c 'for f in A/*.bin; do cmp $f %s/${f#A/}; done'"
fio = ("fio --name=r --filename=H/huge.bin --rw=read --bs=1M --iodepth=32 "
       "--ioengine=libaio --direct=1 --readonly --output=/dev/null")
# name, cold fixtures (None: cached), quorv command, peers, target, peer rule
scenarios = [
    ("cached compare 4x256MiB /buf 2048", None, quorv + " A A2 /v3 /e /buf 2048",
     ["rsync -rcn A/ A2/"], 1.6, "rsync"),
    ("cached compare 4x256MiB default /buf", None, quorv + " A A2 /v3 /e",
     ["rsync -rcn A/ A2/"], 1.3, "rsync"),
    ("cold compare, one device", ["A", "A2"], quorv + " A A2 /v3 /e",
     [cmp_loop % "A2", "diff -rq A A2", "rsync -rcn A/ A2/"], 1.0, "best"),
    ("cold compare, tree 2 on tmpfs", ["A"], quorv + " A %s/A /v3 /e" % two,
     [cmp_loop % (two + "/A"), "diff -rq A %s/A" % two, "rsync -rcn A/ %s/A/" % two],
     1.3, "best"),
    ("cold verify /-c 2GiB default /buf", ["H"], quorv + " H /v3 /-c", [fio], 0.7, "fio"),
    ("cold verify /-c 2GiB /buf 2048", ["H"], quorv + " H /v3 /-c /buf 2048", [fio], 0.9, "fio"),
    ("cold verify 20000 small files", ["S"], quorv + " S /v3", [base + " S /v3"], 2.0,
     "earlier quorv"),
    ("cold verify 20000 small files /-c", ["S"], quorv + " S /v3 /-c",
     [base + " S /v3 /-c"], 2.0, "earlier quorv"),
    ("cold verify 20000 small files /-c against the default", ["S"], quorv + " S /v3 /-c",
     [quorv + " S /v3"], 0.9, "quorv by default"),
    ("cached verify 20000 small files", None, quorv + " S /v3", [base + " S /v3"], 1.0,
     "earlier quorv"),
    ("cold compare 20000 small files", ["S", "S2"], quorv + " S S2 /v3 /e",
     [base + " S S2 /v3 /e"], 1.5, "earlier quorv"),
    ("cold compare 20000 small files /-c", ["S", "S2"], quorv + " S S2 /v3 /e /-c",
     [base + " S S2 /v3 /e /-c"], 1.5, "earlier quorv"),
    ("cached compare 20000 small files", None, quorv + " S S2 /v3 /e",
     [base + " S S2 /v3 /e"], 1.0, "earlier quorv"),
    ("cached verify 4x256MiB default /buf", None, quorv + " A /v3", [base + " A /v3"], 1.0,
     "earlier quorv"),
    ("cached compare 4x256MiB, earlier quorv", None, quorv + " A A2 /v3 /e",
     [base + " A A2 /v3 /e"], 1.0, "earlier quorv"),
]

print("quorv %s against the build of %s; %d interleaved rounds" %
      (quorv, os.environ["BASE_COMMIT"][:12], rounds))
results = []
for name, cold, mine, peers, target, rule in scenarios:
    if os.environ["ONLY"] not in name:
        continue
    commands = [mine] + peers
    times = {c: [] for c in commands}
    if cold is None:
        warm(["A", "A2", "S", "S2"])
    # Cached runs are short and their spread is wide: three times the rounds.
    for _ in range(rounds if cold is not None else 3 * rounds):
        for c in commands:
            if cold is not None:
                evict(cold)
            times[c].append(run(c))
    medians = {c: statistics.median(times[c]) for c in commands}
    print("\n%s" % name)
    for c in commands:
        m = medians[c]
        print("  %-62s median %8.3f s  spread %4.0f%% to +%3.0f%%" %
              (c[:62], m, 100 * (min(times[c]) / m - 1), 100 * (max(times[c]) / m - 1)))
    peer = min(medians[c] for c in peers)
    ratio = peer / medians[mine]
    verdict = "meets" if ratio >= target else "MISSES"
    print("  ratio %s / quorv = %.2f (target >= %.1f: %s)" % (rule, ratio, target, verdict))
    results.append((name, ratio, target, verdict))

print("\nsummary")
for name, ratio, target, verdict in results:
    print("  %-44s %6.2f  target >= %.1f  %s" % (name, ratio, target, verdict))
PY

echo
echo "Peak resident memory (GNU time), default /buf unless given:"
for arguments in "A /v3" "A A2 /v3 /e" "S /v3" "S /v3 /-c" "S S2 /v3 /e" \
  "S S2 /v3 /e /-c" "H /v3 /-c" "A A2 /v3 /e /buf 2048"; do
  # shellcheck disable=SC2086
  kb=$(/usr/bin/time -v "$quorv" $arguments 2>&1 >/dev/null |
       awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
  printf '  quorv %-28s %8s KiB%s\n' "$arguments" "$kb" \
    "$([ "${arguments#*buf}" = "$arguments" ] && [ "$kb" -ge 16384 ] && echo '  OVER 16 MiB')"
done
