"""What the panel's tests share: a station served from the build tree on
loopback, with a configuration and records of the test's own, and an HTTP
client that talks to it directly (no proxy of the environment)."""
import contextlib
import fcntl
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile

import pysupport
from pysupport.browser import Browsers
from pysupport import wait_for


clean_env = pysupport.child_env


# Cleaned before it is cleared: clean_env() reads the environment.
_CLEANED = clean_env()
os.environ.clear()
os.environ.update(_CLEANED)

# Answers' times are held to bounds in a plain native build only: a
# sanitizer's runtime or the emulator slows the server many times over on a
# shared machine, so there they are printed, not judged (such a build sets
# PANEL_TIMING_BOUNDS=off).
TIMED = os.environ.get("PANEL_TIMING_BOUNDS", "on") != "off"


# A server off loopback runs only in a network namespace of the test's own,
# where every address is a loopback no one else reaches: the test runs
# itself again there with this argument.
ISOLATED = "--in-network-namespace"
pysupport.PARSER.add_argument(ISOLATED, action="store_true", help="run the checks off loopback (set by the test)")


def main(test):
    """pysupport.main() over the test named; in the network namespace, over
    the script's test OffLoopback instead."""
    if pysupport.args().in_network_namespace:
        loopback_up()
        pysupport.main("OffLoopback")
    else:
        pysupport.main(test)


def isolated_command():
    """unshare into a new network namespace (and, unless root, a user
    namespace that maps us to root there)."""
    return ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"]) + ["--"]


def loopback_up():
    """A new network namespace starts with its loopback down."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, siocgifflags, request)[:18])[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH", b"lo", flags | iff_up))


@contextlib.contextmanager
def browsing(station, *folders):
    """The browsers of a test of the station (Browsers: start() one): at the
    end, whatever happened, each is quit and its profile removed, the
    station cleaned up (serve stopped, its folder removed) and the folders
    removed."""
    try:
        with Browsers() as browsers:
            yield browsers
    finally:
        station.cleanup()
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)


class Station:
    """A configuration in a temporary folder, its records, and `serve` on
    127.0.0.1 with a port the kernel picks."""

    def __init__(self, args, extra_config="", listen="127.0.0.1:0", extra_plans="", plan_patterns=None):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="panel-test-")
        self.config = os.path.join(self.dir, "station.toml")
        self.database = os.path.join(self.dir, "records.db")
        self.listen = listen
        programs = args.programs_dir
        faulty = os.path.join(self.dir, "aio_faulty.sh")
        with open(faulty, "w") as f:
            f.write("#!/bin/sh\nTAVRIX_SIM_SCENARIO=%s exec %s \"$@\"\n" % (
                os.path.join(args.scenarios, "aio_voltage_output_takes_10001.json"),
                os.path.join(programs, "aio_acceptance")))
        os.chmod(faulty, 0o755)
        slow = os.path.join(args.fakes, "slow.sh")
        with open(self.config, "w") as f:
            f.write('station = "test-station"\ndatabase = "records.db"\n'
                    'serial_pattern = "^[A-Z0-9][A-Z0-9-]{3,31}$"\n' + extra_config + "\n")
            for name, progs, trace in (("aio", [os.path.join(programs, "aio_acceptance")], True),
                                       ("aio-faulty", [faulty], True),
                                       ("slow", [slow], False),
                                       ("slow-twice", [slow, slow], False)):
                f.write('[[plans]]\nname = "%s"\ntimeout_s = 60\nprograms = %s\ntrace = %s\n'
                        % (name, json.dumps(progs), "true" if trace else "false"))
                if name in (plan_patterns or {}):
                    f.write("serial_pattern = %s\n" % json.dumps(plan_patterns[name]))
                f.write("\n")
            f.write(extra_plans)
        self.process = None
        self.log = None
        self.port = None
        self.output = ""
        self.serve_args = []     # more options of serve (TLS)
        self.tls_context = None  # set: requests go over HTTPS, trusting what it trusts
        self.view_headers = {}   # what get_json() sends (off loopback, the login's cookie or the token)

    def generate(self, *generator_args):
        subprocess.run([self.args.generator, self.database] + list(generator_args), check=True,
                       stdout=subprocess.DEVNULL, env=clean_env())

    def start(self):
        self.log = open(os.path.join(self.dir, "serve.log"), "w+")
        command = [self.args.station, "--config", self.config, "serve", "--listen", self.listen] + self.serve_args
        # Off loopback the panel speaks plain HTTP only when told to (the
        # tests of tokens run in a network namespace of their own).
        if not self.listen.startswith(("127.", "[::1]", "localhost")) and "--tls-cert" not in self.serve_args:
            command.append("--allow-plain-http")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, env=clean_env(), text=True)
        line = self.process.stdout.readline()
        self.output += line
        scheme = "https" if self.tls_context else "http"
        if "panel on %s://" % scheme not in line:
            self.process.wait(timeout=10)
            raise AssertionError("serve did not start: %r %s" % (line, self.stderr()))
        self.port = int(line.split("panel on %s://" % scheme, 1)[1].split("/", 1)[0].rsplit(":", 1)[1])
        self.base = "%s://127.0.0.1:%d" % (scheme, self.port)
        return self

    def stderr(self):
        if self.log.closed:  # after cleanup: what it held then
            return self.log_text
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        pysupport.stop(self.process, "serve")
        if self.process and not self.process.stdout.closed:
            self.output += self.process.stdout.read()
            self.process.stdout.close()

    def with_token(self, token):
        """The panel's token in the file `token_file = "token"` names (the
        service's alone may read it); the station."""
        path = os.path.join(self.dir, "token")
        with open(path, "w") as f:
            f.write(token + "\n")
        os.chmod(path, 0o600)
        return self

    def cleanup(self):
        self.stop()
        if self.log and not self.log.closed:
            self.log_text = self.stderr()
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    def request(self, method, path, body=None, headers=None, timeout=10):
        """(status, headers, body text); a dict body goes as JSON."""
        if self.tls_context:
            connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=self.tls_context)
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        h = dict(headers or {})
        if isinstance(body, dict):
            body = json.dumps(body)
            h.setdefault("Content-Type", "application/json")
        connection.request(method, path, body=body, headers=h)
        response = connection.getresponse()
        data = response.read().decode("utf-8", "replace")
        connection.close()
        return response.status, dict(response.getheaders()), data

    def open_events(self, cookie=""):
        """(status, socket) of GET /events with the answer's status line
        read; the socket is left open (the stream held) only on 200."""
        return pysupport.event_stream(socket.create_connection(("127.0.0.1", self.port), timeout=5), "127.0.0.1",
                                      cookie)

    def get_json(self, path):
        status, _, data = self.request("GET", path, headers=self.view_headers)
        assert status == 200, (path, status, data)
        return json.loads(data)

    def start_run(self, plan, serial, operator="op-test", headers=None):
        status, _, data = self.request("POST", "/api/runs", {"plan": plan, "serial": serial, "operator": operator},
                                       headers)
        return status, json.loads(data) if data.startswith("{") else data

    def wait_finished(self, run_id, timeout=60):
        def finished():
            live = self.get_json("/api/live")
            return live if live.get("run_id") == run_id and live["state"] == "finished" else None
        return wait_for("run %s to finish" % run_id, finished, timeout)

