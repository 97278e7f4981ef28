"""The arguments CMake gives a Python test (tavrix_python_test()), taken off
the command line before unittest reads the rest (-k, -v, a test's name)."""
import argparse
import os
import sys
import unittest

# Folders and programs of the build and the source tree; a test reads those
# it needs. A test adds an option of its own with PARSER.add_argument before
# main().
PARSER = argparse.ArgumentParser(add_help=False)
_PATHS = (("--station", "the built acceptance-station"),
          ("--programs-dir", "the built programs (as the station runs them)"),
          ("--scenarios", "tests/scenarios"),
          ("--fakes", "the fake programs of the station's tests"),
          ("--generator", "the built panel-records-generator"),
          ("--artefacts", "folder for screenshots"),
          ("--root", "the source tree"))
for _option, _help in _PATHS:
    PARSER.add_argument(_option, help=_help)

_parsed = None


def args():
    """The parsed options (paths made absolute); what is left is unittest's."""
    global _parsed
    if _parsed is None:
        known, rest = PARSER.parse_known_args(sys.argv[1:])
        for option, _ in _PATHS:
            key = option[2:].replace("-", "_")
            if getattr(known, key):
                setattr(known, key, os.path.abspath(getattr(known, key)))
        _parsed = (known, rest)
    return _parsed[0]


def main(default_test=None):
    """unittest over the calling script's tests (or default_test, a name in
    it, unless the command line names tests), each named as it runs; exit
    status 0 only if every test passed."""
    args()
    unittest.main(module="__main__", defaultTest=default_test, argv=[sys.argv[0]] + _parsed[1], verbosity=2)
