#!/usr/bin/env bash
# What the status line costs: runs on a terminal (a pseudo-terminal whose
# output is read and thrown away, as a person's screen would take it) with
# the status line and its counting walk, side by side with /-p, on the copy
# of /usr/share that bench/real.sh makes (R and R2 in FIXTURE_DIR). Cached
# rounds are interleaved; cold rounds (COLD=N, N rounds) drop the trees'
# data from the page cache before each run (bench/evict.c), as the other
# cold benches do.
#
# Usage: bench/status_line.sh FIXTURE_DIR [QUORV_BINARY]
#   ROUNDS  rounds per scenario (default 7)
#   COLD    also the cold scenarios, with COLD rounds
set -euo pipefail

fixtures=${1:?usage: bench/status_line.sh FIXTURE_DIR [QUORV_BINARY]}
here=$(cd "$(dirname "$0")" && pwd)
quorv=$(realpath "${2:-$here/../build/quorv}")
mkdir -p "$fixtures"
cd "$fixtures"
if [ ! -f R/.done ]; then
  rm -rf R R2
  cp -a /usr/share R
  find R -type l -delete
  cp -a R R2
  touch R/.done R2/.done
fi
cc -O2 -o evict "$here/evict.c"

export QUORV="$quorv" ROUNDS="${ROUNDS:-7}" COLD="${COLD:-0}"
python3 - <<'PY'
import fcntl, os, pty, select, statistics, struct, subprocess, sys, termios
import time

quorv = os.environ["QUORV"]
rounds = int(os.environ["ROUNDS"])
cold_rounds = int(os.environ["COLD"])

def on_terminal(words):
    """Seconds the command takes with a terminal as its output."""
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(words[0], words)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    while True:
        try:
            ready, _, _ = select.select([fd], [], [], 1)
            if ready and not os.read(fd, 65536):
                break
        except OSError:
            break
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("bench: %s failed" % " ".join(words))
    return elapsed

def make_cold():
    # evict says 1 when a page stays cached (one being written back): the
    # run is then a little less cold, which both variants meet alike.
    subprocess.run("find R R2 -type f -print0 | xargs -0 ./evict >/dev/null",
                   shell=True)

scenarios = [
    ("cached compare /v3", [quorv, "R", "R2", "/v3", "/e"], rounds, False),
    ("cached compare, every line", [quorv, "R", "R2", "/e"], rounds, False),
    ("cached verify /v3", [quorv, "R", "/v3"], rounds, False),
]
if cold_rounds:
    scenarios += [
        ("cold compare /v3", [quorv, "R", "R2", "/v3", "/e"], cold_rounds,
         True),
        ("cold compare /v3 /-c", [quorv, "R", "R2", "/v3", "/e", "/-c"],
         cold_rounds, True),
    ]

print("quorv %s on a copy of /usr/share, on a terminal" % quorv)
subprocess.run("tar -cf - R R2 | cat > /dev/null", shell=True)
for name, words, count, cold in scenarios:
    variants = {"status line": words, "/-p": words + ["/-p"]}
    times = {v: [] for v in variants}
    if not cold:
        for v in variants:  # the cache warm
            on_terminal(variants[v])
    for _ in range(count):
        for v in variants:
            if cold:
                make_cold()
            times[v].append(on_terminal(variants[v]))
    with_line = statistics.median(times["status line"])
    without = statistics.median(times["/-p"])
    print("\n%s (%d rounds)" % (name, count))
    for v in variants:
        print("  %-12s median %7.3f s  best %7.3f s  worst %7.3f s" %
              (v, statistics.median(times[v]), min(times[v]), max(times[v])))
    print("  cost of the status line: %+.1f %% of the median" %
          (100.0 * (with_line - without) / without))
PY
