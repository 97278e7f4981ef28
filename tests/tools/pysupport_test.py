"""The Python tests' support package: a failed check fails the test (exit
status 1, as ctest reads it) and the checks after it still run; CMake's
options are taken off the command line before unittest reads the rest; a
child's environment has nothing of the shell's that would bend the test; a
child that ignores SIGTERM is killed and named; the browsers of a test are
quit and their profiles removed whatever happened."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import pysupport
from pysupport.browser import Browsers

SCRIPT = textwrap.dedent('''
    import pysupport

    class Checked(pysupport.CheckedTestCase):
        def test_checks(self):
            for value in VALUES:
                self.check(value, "value %r" % value)

        def test_station_option(self):
            self.assertEqual(pysupport.args().station, "/nonexistent/acceptance-station")

    if __name__ == "__main__":
        pysupport.main()
    ''')


def run_script(values, *arguments):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "checked_test.py")
        with open(path, "w") as f:
            f.write("VALUES = %r\n" % (values,) + SCRIPT)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        return subprocess.run([sys.executable, path, "--station", "/nonexistent/acceptance-station"] + list(arguments),
                              capture_output=True, text=True, env=env, timeout=30)


class Checks(unittest.TestCase):
    def test_a_failed_check_fails_and_the_rest_still_run(self):
        result = run_script([True, False, True])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.splitlines(), ["ok    value True", "FAILED value False", "ok    value True"])
        self.assertIn("FAILED (failures=1)", result.stderr)

    def test_passing_checks_pass(self):
        result = run_script([True, 1, "text"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Ran 2 tests", result.stderr)

    def test_unittest_reads_what_cmake_did_not_give(self):
        result = run_script([False], "-k", "station_option")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Ran 1 test", result.stderr)


class ChildEnv(unittest.TestCase):
    def test_what_would_bend_a_test_is_left_out(self):
        shell = {"PATH": "/usr/bin", "HOME": "/root", "LC_ALL": "de_DE.UTF-8", "TAVRIX_SIM_SCENARIO": "bad.json",
                 "TAVRIX_TRACE": "/tmp/t", "GTEST_FILTER": "-*", "PGHOST": "elsewhere", "PGPASSWORD": "secret",
                 "http_proxy": "http://proxy", "HTTPS_PROXY": "http://proxy", "SPGX": "kept"}
        saved = dict(os.environ)
        try:
            os.environ.clear()
            os.environ.update(shell)
            env = pysupport.child_env({"TAVRIX_SIM_TRACE": "stdout"})
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.assertEqual(env, {"PATH": "/usr/bin", "HOME": "/root", "LC_ALL": "C.UTF-8", "SPGX": "kept",
                               "TAVRIX_SIM_TRACE": "stdout"})


class Stop(unittest.TestCase):
    def test_a_child_that_ignores_sigterm_is_killed_and_named(self):
        child = subprocess.Popen([sys.executable, "-c", "import signal, time\n"
                                  "signal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint(flush=True)\ntime.sleep(60)"],
                                 stdout=subprocess.PIPE)
        child.stdout.readline()
        with self.assertRaisesRegex(AssertionError, "the stubborn child did not end on SIGTERM"):
            pysupport.stop(child, "the stubborn child", timeout=1)
        self.assertIsNotNone(child.poll())
        child.stdout.close()

    def test_a_child_that_ended_is_left_alone(self):
        child = subprocess.Popen([sys.executable, "-c", "pass"])
        child.wait(timeout=30)
        pysupport.stop(child, "the child")
        self.assertEqual(child.returncode, 0)



class FakeDriver:
    """What Browsers asks of a Selenium driver: quit(), which may fail."""

    def __init__(self, profile, fails=False):
        self.profile, self.fails, self.quit_calls = profile, fails, 0

    def quit(self):
        self.quit_calls += 1
        if self.fails:
            raise RuntimeError("chromedriver went away")


class BrowsersTest(unittest.TestCase):
    def test_each_quit_and_its_profile_removed_whatever_happened(self):
        # (the block ends normally, by an error; one browser fails to quit)
        for raised in (None, AssertionError("the test failed")):
            for failing in (None, 0, 1):
                with self.subTest(raised=raised, failing=failing):
                    started = []
                    try:
                        with Browsers() as browsers:
                            for i in range(2):
                                started.append(browsers.start(FakeDriver, fails=i == failing))
                                self.assertTrue(os.path.isdir(started[-1].profile))
                            self.assertNotEqual(started[0].profile, started[1].profile)
                            if raised:
                                raise raised
                    except AssertionError as e:
                        self.assertIs(e, raised)
                    self.assertEqual([d.quit_calls for d in started], [1, 1])
                    self.assertFalse([d.profile for d in started if os.path.exists(d.profile)])
                    browsers.close()  # again: nothing left to quit
                    self.assertEqual([d.quit_calls for d in started], [1, 1])

    def test_a_browser_that_does_not_start_leaves_no_profile(self):
        def refused(profile):
            refused.profile = profile
            raise RuntimeError("no chromium")
        with self.assertRaises(RuntimeError):
            with Browsers() as browsers:
                browsers.start(refused)
        self.assertFalse(os.path.exists(refused.profile))


if __name__ == "__main__":
    pysupport.main()
