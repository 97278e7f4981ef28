#!/usr/bin/env python3
"""A station run against the floor (bench/floor_run.cpp), in pairs side by
side: PAIRS pairs of (floor_run, `acceptance-station run` of a one-program
plan), the order alternating within pairs, for each records file given
(fresh, or generated runs); wall and CPU (the process's own and its reaped
children's) medians, and the ratios against the aim.

Usage: floor_cost.py STATION FLOOR PROGRAM PAIRS RECORDS_DB...
"""
import os
import statistics
import sys

from run_cost import timed

AIM = 1.5


def main():
    station, floor, program = (os.path.abspath(a) for a in sys.argv[1:4])
    pairs, databases = int(sys.argv[4]), sys.argv[5:]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TAVRIX_SIM_", "GTEST_"))}
    print("%-28s %9s %9s %6s %9s %9s %6s" % ("records", "floor ms", "run ms", "wall", "floor CPU", "run CPU", "CPU"))
    verdicts = []
    for database in databases:
        folder = os.path.dirname(os.path.abspath(database))
        config = os.path.join(folder, "station.toml")
        with open(config, "w") as f:
            f.write('station = "bench"\ndatabase = "%s"\nserial_pattern = "^[A-Z0-9-]+$"\n'
                    '[[plans]]\nname = "floor"\ntimeout_s = 60\nprograms = ["%s"]\n'
                    % (os.path.basename(database), program))
        floor_db = os.path.join(folder, "floor.db")
        serial = [0]

        def run_argv():
            serial[0] += 1
            return [station, "--config", config, "run", "--plan", "floor", "--serial", "FLOOR-%d" % serial[0],
                    "--operator", "bench"]
        timed(run_argv(), env)  # lists the program once; the list is kept
        timed([floor, floor_db, program], env)
        floor_samples, run_samples = [], []
        for i in range(pairs):
            order = [(floor_samples, None), (run_samples, 1)] if i % 2 == 0 else [(run_samples, 1), (floor_samples, None)]
            for samples, is_run in order:
                samples.append(timed(run_argv() if is_run else [floor, floor_db, program], env))
        fw, rw = statistics.median(w for w, _ in floor_samples), statistics.median(w for w, _ in run_samples)
        fc, rc = statistics.median(c for _, c in floor_samples), statistics.median(c for _, c in run_samples)
        name = os.path.basename(folder)
        print("%-28s %9.1f %9.1f %5.2fx %9.1f %9.1f %5.2fx" % (name, fw, rw, rw / fw, fc, rc, rc / fc))
        verdicts.append("  %s: wall %.2fx, CPU %.2fx -> %s" % (
            name, rw / fw, rc / fc, "met" if rw / fw <= AIM and rc / fc <= AIM else "MISSED"))
    print("\naim: a station run <= %.1fx the floor in CPU and wall" % AIM)
    print("\n".join(verdicts))


if __name__ == "__main__":
    main()
