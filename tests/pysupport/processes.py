"""Waiting, bounded, and the child processes a test started, stopped by
their pid."""
import signal
import subprocess
import time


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
