#!/usr/bin/env python3
"""The static gate's memory of passed sources (scripts/clang-tidy-cached.py):
a finding always fails and is never remembered; a source passes from memory
only while it, every header it includes, its flags and the checks are the
same; another clone of the same sources reuses what one clone passed."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pysupport

SCRIPT = None

CHECKS = "Checks: '-*,modernize-use-nullptr'\nWarningsAsErrors: '*'\nHeaderFilterRegex: '.*'\n"
CLEAN = '#include "value.h"\nint* nothing() { return nullptr; }\nint value() { return kValue; }\n'
FINDING = '#include "value.h"\nint* nothing() { return 0; }\nint value() { return kValue; }\n'


class Tree:
    """A source tree of one source and one header, with its compile commands."""

    def __init__(self, root):
        self.root = root
        os.makedirs(os.path.join(root, "src"))
        os.makedirs(os.path.join(root, "build"))
        self.write(".clang-tidy", CHECKS)
        self.write("src/value.h", "constexpr int kValue = 1;\n")
        self.write("src/a.cpp", CLEAN)
        self.commands(["-std=c++17"])

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def commands(self, flags):
        source = os.path.join(self.root, "src", "a.cpp")
        entry = {"directory": os.path.join(self.root, "build"), "file": source,
                 "command": " ".join(["/usr/bin/c++", *flags, "-o", "a.o", "-c", source])}
        self.write("build/compile_commands.json", json.dumps([entry]))

    def tidy(self, cache):
        env = dict(os.environ, TIDY_CACHE_DIR=cache)
        return subprocess.run([sys.executable, SCRIPT, os.path.join(self.root, "build"), self.root,
                               "^" + self.root + "/src/", "-j", "1"],
                              capture_output=True, text=True, env=env, timeout=120)


class TidyCache(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tidy-cache-test-")
        self.cache = os.path.join(self.tmp, "cache")
        self.tree = Tree(os.path.join(self.tmp, "clone-1"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def assertChecked(self, result, checked, status=0):
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        self.assertIn("1 sources, %d checked" % checked, result.stdout)

    def test_a_finding_fails_every_time(self):
        self.tree.write("src/a.cpp", FINDING)
        for _ in range(2):
            result = self.tree.tidy(self.cache)
            self.assertChecked(result, 1, status=1)
            self.assertIn("modernize-use-nullptr", result.stdout)

    def test_a_passed_source_is_checked_again_when_anything_it_depends_on_changes(self):
        self.assertChecked(self.tree.tidy(self.cache), 1)
        self.assertChecked(self.tree.tidy(self.cache), 0)
        changes = [
            ("the header", lambda: self.tree.write("src/value.h", "constexpr int kValue = 2;\n")),
            ("the flags", lambda: self.tree.commands(["-std=c++17", "-DNEW_MACRO=1"])),
            ("the checks", lambda: self.tree.write(".clang-tidy", CHECKS + "# changed\n")),
            ("the source", lambda: self.tree.write("src/a.cpp", CLEAN + "int other() { return 2; }\n")),
        ]
        for what, change in changes:
            with self.subTest(what):
                change()
                self.assertChecked(self.tree.tidy(self.cache), 1)
                self.assertChecked(self.tree.tidy(self.cache), 0)

    def test_a_finding_brought_in_by_a_header_or_unsuppressed_is_not_hidden_by_an_earlier_pass(self):
        cases = [
            ("a header", "src/value.h", "constexpr int kValue = 1;\ninline int* none() { return nullptr; }\n",
             "constexpr int kValue = 1;\ninline int* none() { return 0; }\n"),
            ("a suppression removed", "src/a.cpp", FINDING.replace("return 0; }", "return 0; }  // NOLINT"), FINDING),
        ]
        for what, name, passing, failing in cases:
            with self.subTest(what):
                self.tree.write(name, passing)
                self.assertChecked(self.tree.tidy(self.cache), 1)
                self.tree.write(name, failing)
                self.assertChecked(self.tree.tidy(self.cache), 1, status=1)
                self.tree.write(name, passing)
                self.assertChecked(self.tree.tidy(self.cache), 0)

    def test_the_analyzer_still_follows_our_code_past_the_standard_library(self):
        # The gate keeps the analyzer out of the library's own code: a null
        # dereference in ours, behind a string's find and empty, is found.
        self.tree.write(".clang-tidy", "Checks: '-*,clang-analyzer-core.*'\nWarningsAsErrors: '*'\n")
        self.tree.write("src/a.cpp", '#include <string>\n'
                        'int length(const std::string& s) {\n'
                        '    const std::string* p = nullptr;\n'
                        '    if (s.find(\'x\') == std::string::npos) p = &s;\n'
                        '    if (s.empty()) return static_cast<int>(p->size());\n'
                        '    return 0;\n'
                        '}\n')
        result = self.tree.tidy(self.cache)
        self.assertChecked(result, 1, status=1)
        self.assertIn("Called C++ object pointer is null", result.stdout)

    def test_another_clone_of_the_same_sources_reuses_the_passes(self):
        self.assertChecked(self.tree.tidy(self.cache), 1)
        other = Tree(os.path.join(self.tmp, "clone-2"))
        self.assertChecked(other.tidy(self.cache), 0)


if __name__ == "__main__":
    pysupport.PARSER.add_argument("--script", required=True, help="scripts/clang-tidy-cached.py")
    SCRIPT = pysupport.args().script
    pysupport.main()
