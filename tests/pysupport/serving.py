"""`serve` of a station's configuration, run by a test in the background
on a free port of loopback."""
import http.client
import re
import signal
import subprocess

from .args import args
from .processes import child_env


def serve_on_loopback(config, log_path, env=None):
    """(get, stop) of `serve` of config on 127.0.0.1, its errors into
    log_path: get(path) is the body of a GET of path; stop() ends it by its
    pid (SIGTERM) and gives its exit status and what it wrote there."""
    log = open(log_path, "w+")
    process = subprocess.Popen([args().station, "--config", config, "serve", "--listen", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=log, text=True,
                               env=child_env() if env is None else env)
    port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", process.stdout.readline()).group(1))

    def get(path):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            c.request("GET", path)
            return c.getresponse().read().decode()
        finally:
            c.close()

    def stop():
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        process.communicate(timeout=60)
        log.seek(0)
        text = log.read()
        log.close()
        return process.returncode, text
    return get, stop
