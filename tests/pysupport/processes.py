"""Waiting, bounded, and the child processes a test started: their
environment, and their stop by their pid."""
import os
import signal
import subprocess
import time


def child_env(extra=None):
    """The environment of a child the test starts: this process's without
    what would bend the test (proxies, libpq's, googletest's, the simulated
    and the trace library's settings), in the C.UTF-8 locale; then extra."""
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy") and not k.startswith(("TAVRIX_", "GTEST_", "PG"))}
    env["LC_ALL"] = "C.UTF-8"
    if extra:
        env.update(extra)
    return env


def wait_for(what, predicate, timeout=20.0, step=0.05):
    """predicate()'s first true value; AssertionError after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def stop(process, what, timeout=20):
    """SIGTERM to a child still running, then its end; killed, and an
    AssertionError, when it does not end within timeout seconds."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError("%s did not end on SIGTERM" % what)
