#!/usr/bin/env python3
"""Prints the slowest tests of one or more ctest runs, from the JUnit files
that `ctest --output-junit <file>` wrote (one file per phase).

    python3 scripts/slowest-tests.py [--count N] PHASE=FILE...
"""
import argparse
import sys
import xml.etree.ElementTree as ET


def tests_of(path):
    root = ET.parse(path).getroot()
    for case in root.iter("testcase"):
        # A test that never ran (a failed dependency, a skip) has no time.
        yield case.get("name", "?"), float(case.get("time") or 0), case.get("status", "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("runs", nargs="+", metavar="PHASE=FILE")
    args = parser.parse_args()
    rows = []
    for run in args.runs:
        phase, sep, path = run.partition("=")
        if not sep:
            sys.exit("slowest-tests.py: %r is not PHASE=FILE" % run)
        try:
            rows += [(seconds, phase, name) for name, seconds, _ in tests_of(path)]
        except (OSError, ET.ParseError) as e:
            # A phase that stopped before its tests left no file: say so, go on.
            print("slowest-tests.py: %s: %s" % (path, e), file=sys.stderr)
    rows.sort(reverse=True)
    print("=== the %d slowest tests" % min(args.count, len(rows)))
    for seconds, phase, name in rows[: args.count]:
        print("%8.1f s  %-8s %s" % (seconds, phase, name))


if __name__ == "__main__":
    main()
