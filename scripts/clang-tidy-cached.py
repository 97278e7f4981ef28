#!/usr/bin/env python3
"""clang-tidy over the sources of a build, remembering the sources it passed.

Usage: clang-tidy-cached.py BUILD_DIR ROOT REGEX [-j N]

Runs clang-tidy (findings are errors, .clang-tidy) on every source of
BUILD_DIR/compile_commands.json whose path matches REGEX, as run-clang-tidy
does. A source that passed is remembered under a key made of what its
result depends on: clang-tidy's version, every .clang-tidy under ROOT, the
source's compile flags, and the source as clang preprocesses it: every
header it includes, with the macros clang-tidy sees, comments (and so
suppressions) kept. Paths under ROOT count relative to it, so another clone
of the same sources reuses the result. A source with findings is never
remembered.

The keys live in $TIDY_CACHE_DIR (default $XDG_CACHE_HOME/tavrix-clang-tidy
or ~/.cache/tavrix-clang-tidy). Without them every source is checked.
Prints findings and a one-line count; exit status 1 on any finding.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys


def cache_dir():
    if os.environ.get("TIDY_CACHE_DIR"):
        return pathlib.Path(os.environ["TIDY_CACHE_DIR"])
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return pathlib.Path(base) / "tavrix-clang-tidy"


# The static analyzer does not follow calls into the C++ standard library
# (its option c++-stdlib-inlining; clang-tidy 14 takes it only as a compiler
# flag, not from .clang-tidy). It is our code it is there to check: inside
# the library's string and container code, reached from every googletest
# assertion, it spent some 330 s of a cold run's 1 280. The tree passes
# the same with it, and a null dereference of ours behind a string's
# find() is still found (tests/tools/clang_tidy_cache_test.py).
EXTRA_ARGS = ["--extra-arg=-Xclang", "--extra-arg=-analyzer-config", "--extra-arg=-Xclang",
              "--extra-arg=c++-stdlib-inlining=false"]


def common_key(root):
    h = hashlib.sha256()
    h.update(subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout)
    h.update(" ".join(EXTRA_ARGS).encode() + b"\0")
    listed = subprocess.run(["git", "-C", root, "ls-files", "--", ".clang-tidy", "*/.clang-tidy"],
                            capture_output=True, text=True).stdout.split()
    if not listed and os.path.exists(os.path.join(root, ".clang-tidy")):
        listed = [".clang-tidy"]  # not a clone
    for name in sorted(listed):
        h.update(name.encode() + b"\0" + (pathlib.Path(root) / name).read_bytes())
    return h.hexdigest()


def compile_args(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # Drop the output and the compile step: what is left are the flags.
    flags, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c" and arg != entry["file"]:
            flags.append(arg)
    return flags


def key_of(entry, root, common):
    flags = compile_args(entry)
    # -C: with the comments, which hold the suppressions (NOLINT).
    preprocessed = subprocess.run(["clang++", "-E", "-C", *flags, entry["file"], "-o", "-"], cwd=entry["directory"],
                                  capture_output=True)
    if preprocessed.returncode != 0:
        return None  # clang-tidy will say why
    h = hashlib.sha256(common.encode())
    for part in (" ".join(flags), entry["file"]):
        h.update(part.replace(root, "<root>").encode() + b"\0")
    h.update(preprocessed.stdout.replace(root.encode(), b"<root>"))
    return h.hexdigest()


def check(entry, build, root, common, cache):
    key = key_of(entry, root, common)
    if key and (cache / key).exists():
        return entry["file"], True, ""
    result = subprocess.run(["clang-tidy", "-p", build, "-quiet", *EXTRA_ARGS, entry["file"]], capture_output=True,
                            text=True)
    passed = result.returncode == 0
    if passed and key:
        cache.mkdir(parents=True, exist_ok=True)
        (cache / key).touch()
    return entry["file"], False, "" if passed else result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("root")
    parser.add_argument("regex")
    parser.add_argument("-j", type=int, default=os.cpu_count())
    a = parser.parse_args()
    root = os.path.realpath(a.root)
    build = os.path.realpath(a.build)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if re.search(a.regex, e["file"])]
    if not entries:
        print("clang-tidy: no source matches %s" % a.regex, file=sys.stderr)
        return 1
    common, cache = common_key(root), cache_dir()
    failed, reused = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.j)) as pool:
        for name, was_cached, findings in pool.map(lambda e: check(e, build, root, common, cache), entries):
            reused += was_cached
            if findings:
                failed.append(name)
                print(findings, end="" if findings.endswith("\n") else "\n")
    print("clang-tidy: %d sources, %d checked, %d passed before (%s), %d with findings"
          % (len(entries), len(entries) - reused, reused, cache, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
