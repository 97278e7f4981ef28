"""Checks that print a line each and go on after a failure, so that one run
shows every fault; each failed check fails the test."""
import unittest


class CheckedTestCase(unittest.TestCase):
    def check(self, condition, what):
        print(("ok    " if condition else "FAILED ") + what, flush=True)
        with self.subTest(check=what):
            self.assertTrue(condition, what)
