#!/usr/bin/env python3
"""What a module program costs on the stand-in against the empty googletest
program, in pairs side by side.

For each program: PAIRS pairs of (the program, bench/empty_program), both
started directly (posix_spawn, no shell or env in between, the output read
through a pipe), the order
alternating within pairs, after WARMUP unmeasured runs of each. CPU is the
child's user + system time as wait4 reports it; wall is from the spawn to
the reaped exit. The ratio is taken pair by pair, so a drift of the
machine's load falls on both alike; the median of the ratios is printed,
with the quartiles. With valgrind installed, each one's instructions in one
run (callgrind), which load does not change.

Usage: start_cost.py BUILD_DIR PAIRS WARMUP PROGRAM...
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

AIM = 1.3


def environment():
    # Good modules, no trace; googletest's settings left out too.
    return {k: v for k, v in os.environ.items() if not k.startswith(("TAVRIX_", "GTEST_"))}


def timed(path, env):
    # Its output goes through a pipe that is read as it comes, as a station
    # or a shell pipeline reads it (a program's report costs more there than
    # into /dev/null).
    start = time.monotonic()
    read_end, write_end = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, write_end, 1), (os.POSIX_SPAWN_DUP2, write_end, 2),
               (os.POSIX_SPAWN_CLOSE, read_end)]
    pid = os.posix_spawn(path, [path], env, file_actions=actions)
    os.close(write_end)
    while os.read(read_end, 65536):
        pass
    os.close(read_end)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s: exit %d" % (path, os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime + usage.ru_stime


def instructions(path, env):
    if not shutil.which("valgrind"):
        return None
    with tempfile.TemporaryDirectory() as work:
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + os.path.join(work, "out"), path],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True, check=True)
    found = re.search(r"Collected : (\d+)", run.stderr)
    return int(found.group(1)) if found else None


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def main():
    build, pairs, warmup, programs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    env = environment()
    empty = os.path.join(build, "bench", "empty_program")
    empty_ir = instructions(empty, env)
    print("%-18s %20s %20s %12s %8s" % ("program", "CPU x empty", "wall x empty", "instructions", "x empty"))
    if empty_ir:
        print("%-18s %20s %20s %12d %8.2f" % ("empty googletest", "", "", empty_ir, 1.0))
    worst = 0.0
    for name in programs:
        program = os.path.join(build, "src", name)
        for _ in range(warmup):
            timed(program, env)
            timed(empty, env)
        cpu, wall = [], []
        for i in range(pairs):
            first, second = (program, empty) if i % 2 == 0 else (empty, program)
            a, b = timed(first, env), timed(second, env)
            (p, e) = (a, b) if first == program else (b, a)
            if e[1] > 0:
                cpu.append(p[1] / e[1])
            wall.append(p[0] / e[0])
        c, w = quartiles(cpu), quartiles(wall)
        ir = instructions(program, env)
        worst = max(worst, c[1])
        print("%-18s %6.2f (%.2f-%.2f) %6.2f (%.2f-%.2f) %12s %8s" % (
            name, c[1], c[0], c[2], w[1], w[0], w[2], ir if ir else "", "%.2f" % (ir / empty_ir) if ir and empty_ir else ""))
    print()
    print("aim: program <= %.1fx empty (median paired CPU): worst %.2fx -> %s" % (AIM, worst, "met" if worst <= AIM else "MISSED"))


if __name__ == "__main__":
    main()
