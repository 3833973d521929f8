#!/usr/bin/env bash
# Quorv against its peers on a real tree, on a quiet machine and on a busy
# one. The tree is a copy of /usr/share that the bench makes itself (twice,
# for compare); every scenario runs cached, in interleaved rounds (one run
# of each command per round, in turn), so that a busy period hits all of
# them alike. The loaded scenarios start as many busy processes as this
# process may use processors, for the length of their rounds, then end
# them: a server whose backup is checked while it works.
#
# For each command the table gives the median and the worst run; for each
# scenario the ratios peer / quorv of the medians and of the worst runs, and
# quorv's worst run over its own median, each against its target.
#
# Usage: bench/real.sh FIXTURE_DIR [QUORV_BINARY]
#   ROUNDS  rounds per scenario (default 5)
#   SOURCE  the tree to copy (default /usr/share)
#   ONLY    run only the scenarios whose name holds this text
#
# The copies hold the source's regular files and folders; symbolic links
# are left out, so that no command meets one that points nowhere or out of
# the tree. They take twice the source's size in FIXTURE_DIR. Needs
# python3, diffutils and tar.
set -euo pipefail

fixtures=${1:?usage: bench/real.sh FIXTURE_DIR [QUORV_BINARY]}
here=$(cd "$(dirname "$0")" && pwd)
quorv=$(realpath "${2:-$here/../build/quorv}")
source_tree=${SOURCE:-/usr/share}
mkdir -p "$fixtures"
cd "$fixtures"

if [ ! -f R/.done ]; then
  rm -rf R R2
  cp -a "$source_tree" R
  find R -type l -delete
  cp -a R R2
  touch R/.done R2/.done
fi

export QUORV="$quorv" SOURCE="$source_tree" ROUNDS="${ROUNDS:-5}" ONLY="${ONLY:-}"
python3 - <<'PY'
import os, signal, statistics, subprocess, sys, time

quorv = os.environ["QUORV"]
rounds = int(os.environ["ROUNDS"])
processors = len(os.sched_getaffinity(0))

def run(command):
    start = time.perf_counter()
    done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0, 1):  # diff says 1 for "differ"
        sys.exit("bench: %s failed with %d" % (command, done.returncode))
    return elapsed

def start_load():
    # Busy processes that never enter the kernel, one per processor.
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"])
            for _ in range(processors)]

def end_load(load):
    for process in load:
        process.send_signal(signal.SIGKILL)
    for process in load:
        process.wait()

compare = quorv + " R R2 /v3 /e"
verify = quorv + " R /v3"
listing = quorv + " R /d"
diff = "diff -rq R R2"
tar = "tar -cf - R | cat > /dev/null"
ls = "ls -fR R > /dev/null"
# name, loaded, quorv command, peer, target of the medians' ratio, target of
# quorv's worst run over its median (None: none)
scenarios = [
    ("real tree cached compare", False, compare, diff, 1.5, None),
    ("real tree cached verify", False, verify, tar, 3.0, None),
    ("real tree cached /d", False, listing, ls, 1.2, None),
    ("real tree loaded compare", True, compare, diff, 1.0, 1.3),
    ("real tree loaded verify", True, verify, tar, 1.0, 1.3),
]

print("quorv %s on a copy of %s, %d processors, %d interleaved rounds" %
      (quorv, os.environ["SOURCE"], processors, rounds))
subprocess.run("tar -cf - R R2 | cat > /dev/null", shell=True)
verdicts = []
for name, loaded, mine, peer, target, spread in scenarios:
    if os.environ["ONLY"] not in name:
        continue
    commands = [mine, peer]
    times = {c: [] for c in commands}
    load = start_load() if loaded else []
    try:
        for c in commands:  # one run each before the rounds: the cache warm
            run(c)
        for _ in range(rounds):
            for c in commands:
                times[c].append(run(c))
    finally:
        end_load(load)
    print("\n%s%s" % (name, " (%d busy processes)" % len(load) if loaded else ""))
    for c in commands:
        print("  %-44s median %7.3f s  worst %7.3f s" %
              (c[:44], statistics.median(times[c]), max(times[c])))
    median = statistics.median(times[mine])
    worst = max(times[mine])
    ratio = statistics.median(times[peer]) / median
    worst_ratio = max(times[peer]) / worst
    verdict = "meets" if ratio >= target else "MISSES"
    print("  ratio of medians %s / quorv = %.2f (target >= %.1f: %s)" %
          (peer.split()[0], ratio, target, verdict))
    print("  ratio of worst runs %s / quorv = %.2f" % (peer.split()[0], worst_ratio))
    verdicts.append((name + ", medians", ratio, ">=", target, verdict))
    if spread is not None:
        own = worst / median
        held = "meets" if own <= spread else "MISSES"
        print("  quorv worst / quorv median = %.2f (target <= %.1f: %s)" %
              (own, spread, held))
        verdicts.append((name + ", own worst", own, "<=", spread, held))

print("\nsummary")
for name, value, sense, target, verdict in verdicts:
    print("  %-44s %6.2f  target %s %.1f  %s" % (name, value, sense, target, verdict))
PY
