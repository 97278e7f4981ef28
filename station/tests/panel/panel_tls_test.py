"""The panel over TLS: HTTPS with a certificate of a test CA made here,
plain HTTP and unfinished handshakes refused without holding the server,
unusable certificates or keys refused at start, a non-loopback address
served over TLS only (unless plain HTTP is asked for, with a warning), and
the session cookie marked Secure under TLS."""
import os
import socket
import ssl
import subprocess
import sys
import time

import pysupport

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_harness  # noqa: E402
from panel_harness import ISOLATED, TIMED, Station, clean_env, isolated_command  # noqa: E402

TOKEN = "tls-test-token-0123456789abcdef"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def openssl(*words, cwd):
    subprocess.run(["openssl"] + list(words), cwd=cwd, check=True, timeout=60, env=clean_env(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pki(folder):
    """A CA, a server certificate of it for 127.0.0.1 and localhost
    (server.pem, server.key) and a key of no certificate (other.key)."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Panel test CA", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "other.key", cwd=folder)
    for name in ("ca.key", "server.key", "other.key"):
        os.chmod(os.path.join(folder, name), 0o600)
    return {name: os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key", "other.key")}


def tls_station(args, pki, listen="127.0.0.1:0", extra_config=""):
    station = Station(args, extra_config, listen=listen)
    station.serve_args = ["--tls-cert", pki["server.pem"], "--tls-key", pki["server.key"]]
    station.tls_context = ssl.create_default_context(cafile=pki["ca.pem"])
    return station


def serve_once(args, config, *words, listen="127.0.0.1:0"):
    """serve that is meant to refuse to start: (status, stdout, stderr, seconds)."""
    began = time.monotonic()
    try:
        result = subprocess.run([args.station, "--config", config, "serve", "--listen", listen] + list(words),
                                capture_output=True, text=True, timeout=20, env=clean_env())
        outcome = (result.returncode, result.stdout, result.stderr)
    except subprocess.TimeoutExpired:
        outcome = (None, "", "no end within 20 s")
    return outcome + (time.monotonic() - began,)


def timed_status(station):
    began = time.monotonic()
    status, _, _ = station.request("GET", "/api/status", timeout=10)
    return status, time.monotonic() - began


def closed_by_server(sock, within):
    """Seconds until the server closes the connection (it sends nothing an
    HTTP client could take for an answer); None when it stays open."""
    sock.settimeout(0.5)
    began = time.monotonic()
    while time.monotonic() - began < within:
        try:
            data = sock.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - began
        if not data or not data.startswith(b"HTTP/"):
            if not data:
                return time.monotonic() - began
            continue  # a TLS alert: the end follows
        return None
    return None


def https_serving(args, pki, checks):
    station = tls_station(args, pki)
    try:
        station.start()
        checks.check(station.base.startswith("https://"), "serve says it is on https:// (%s)" % station.base)
        status = station.get_json("/api/status")
        checks.check("running" in status, "GET /api/status over HTTPS trusting the test CA: %s" % status)
        curl = subprocess.run(["curl", "-sS", "--max-time", "10", "--noproxy", "*", "--cacert", pki["ca.pem"],
                               "https://localhost:%d/api/status" % station.port],
                              capture_output=True, text=True, timeout=20, env=clean_env())
        checks.check(curl.returncode == 0 and '"running"' in curl.stdout,
                     "curl --cacert gets /api/status over HTTPS (%d %s)" % (curl.returncode, curl.stderr.strip()))
        untrusted = subprocess.run(["curl", "-sS", "--max-time", "10", "--noproxy", "*",
                                    "https://127.0.0.1:%d/api/status" % station.port],
                                   capture_output=True, text=True, timeout=20, env=clean_env())
        checks.check(untrusted.returncode != 0, "without the test CA curl does not trust it (%d)" % untrusted.returncode)

        # Plain HTTP to the TLS port: no answer, and the connection ends soon.
        with socket.create_connection(("127.0.0.1", station.port), timeout=5) as plain:
            plain.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            took = closed_by_server(plain, 8)
        checks.check(took is not None and (took < 3 or not TIMED),
                     "plain HTTP to the TLS port gets no answer and is closed (%s s)" % took)

        # Clients that open TCP and never finish the handshake (some send
        # half a ClientHello) hold nothing: the status answers meanwhile,
        # and the front's deadline closes them.
        stalled = []
        try:
            for i in range(20):
                s = socket.create_connection(("127.0.0.1", station.port), timeout=5)
                if i % 2:
                    s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
                stalled.append(s)
            time.sleep(0.3)
            answered, took = timed_status(station)
            checks.check(answered == 200 and (took < 1 or not TIMED),
                         "with 20 handshakes left unfinished /api/status answers over HTTPS (%d, %.2f s)"
                         % (answered, took))
            began = time.monotonic()
            ends = [closed_by_server(s, max(0.5, 15 - (time.monotonic() - began))) for s in stalled]
            ended = [t for t in ends if t is not None]
            checks.check(len(ended) == len(stalled),
                         "the unfinished handshakes are closed by the server within 15 s (%d of %d, the last after "
                         "%.1f s)" % (len(ended), len(stalled), time.monotonic() - began))
        finally:
            for s in stalled:
                s.close()
        answered, took = timed_status(station)
        checks.check(answered == 200, "the server still answers after them (%d, %.2f s)" % (answered, took))
        station.stop()
        checks.check(station.process.returncode == 0 and "panel stopped" in station.output,
                     "serve over TLS stops cleanly (%s)" % station.process.returncode)
    finally:
        station.cleanup()

    # The files named in the configuration's [panel], relative to its folder.
    station = Station(args)
    try:
        for name in ("server.pem", "server.key"):
            os.link(pki[name], os.path.join(station.dir, name))
        with open(station.config, "a") as f:
            f.write('\n[panel]\ntls_cert = "server.pem"\ntls_key = "server.key"\n')
        station.tls_context = ssl.create_default_context(cafile=pki["ca.pem"])
        station.start()
        checks.check(station.get_json("/api/status") is not None,
                     "[panel] tls_cert and tls_key (relative to the configuration) serve HTTPS")
    finally:
        station.cleanup()


def unusable_files(args, pki, checks):
    """Each case: the files given, and a word its one line must hold."""
    station = Station(args)
    folder = station.dir
    fifo = os.path.join(folder, "key.fifo")
    os.mkfifo(fifo, 0o600)
    loose = os.path.join(folder, "loose.key")
    with open(pki["server.key"]) as src, open(loose, "w") as dst:
        dst.write(src.read())
    os.chmod(loose, 0o644)
    not_pem = os.path.join(folder, "not-pem.key")
    with open(not_pem, "w") as f:
        f.write("just words\n")
    os.chmod(not_pem, 0o600)
    cert_fifo = os.path.join(folder, "cert.fifo")
    os.mkfifo(cert_fifo, 0o600)
    missing = os.path.join(folder, "missing.key")
    cert, key = pki["server.pem"], pki["server.key"]
    cases = (
        ("a key readable by others", ["--tls-cert", cert, "--tls-key", loose], "--tls-key"),
        ("a key that is a FIFO", ["--tls-cert", cert, "--tls-key", fifo], "not a regular file"),
        ("a missing key", ["--tls-cert", cert, "--tls-key", missing], "--tls-key"),
        ("a key that is not PEM", ["--tls-cert", cert, "--tls-key", not_pem], "--tls-key"),
        ("a key of another certificate", ["--tls-cert", cert, "--tls-key", pki["other.key"]], "not a pair"),
        ("a certificate that is a FIFO", ["--tls-cert", cert_fifo, "--tls-key", key], "not a regular file"),
        ("a missing certificate", ["--tls-cert", os.path.join(folder, "none.pem"), "--tls-key", key], "--tls-cert"),
        ("a certificate without its key", ["--tls-cert", cert], "--tls-key"),
    )
    try:
        for what, words, expected in cases:
            status, out, err, took = serve_once(args, station.config, *words)
            checks.check(status == 78 and err.count("\n") == 1 and expected in err and "panel on" not in out
                         and "PRIVATE KEY" not in err and (took < 2 or not TIMED),
                         "%s: 78 and one line within 2 s (%s, %r, %.2f s)" % (what, status, err.strip(), took))
    finally:
        station.cleanup()


def off_loopback(args, checks):
    """In a network namespace of the test's own: TLS required off loopback,
    plain HTTP there only when asked for, with a warning on every start;
    the session cookie Secure under TLS and not without it."""
    keep = Station(args)
    try:
        off_loopback_checks(args, checks, make_pki(keep.dir))
    finally:
        keep.cleanup()


def off_loopback_checks(args, checks, pki):
    config = 'token_file = "token"'

    station = Station(args, config, listen="0.0.0.0:0").with_token(TOKEN)
    try:
        status, out, err, took = serve_once(args, station.config, listen="0.0.0.0:0")
        checks.check(status == 78 and err.count("\n") == 1 and "TLS is required" in err and "panel on" not in out,
                     "0.0.0.0 without TLS and without --allow-plain-http: 78 (%s, %r)" % (status, err.strip()))
        station.start()  # the harness asks for plain HTTP off loopback
        warnings = [line for line in station.stderr().splitlines() if "--allow-plain-http" in line]
        checks.check(len(warnings) == 1 and "warning" in warnings[0] and "in clear" in warnings[0],
                     "--allow-plain-http starts, with one warning line: %s" % warnings)
        answer = station.request("POST", "/login", body="token=" + TOKEN, headers=FORM)
        cookie = answer[1].get("Set-Cookie", "")
        checks.check(answer[0] == 303 and "station_session=" in cookie and "secure" not in cookie.lower(),
                     "login over plain HTTP: a cookie without Secure (%d, %s)" % (answer[0], cookie))
        station.stop()
        station.start()  # with a new log
        warnings = [line for line in station.stderr().splitlines() if "--allow-plain-http" in line]
        checks.check(len(warnings) == 1, "the warning comes again on the next start: %s" % warnings)
    finally:
        station.cleanup()

    station = tls_station(args, pki, listen="0.0.0.0:0", extra_config=config).with_token(TOKEN)
    try:
        station.start()
        checks.check("--allow-plain-http" not in station.stderr(), "under TLS no warning: %r" % station.stderr())
        answer = station.request("POST", "/login", body="token=" + TOKEN, headers=FORM)
        cookie = answer[1].get("Set-Cookie", "")
        checks.check(answer[0] == 303 and "station_session=" in cookie and "; Secure" in cookie,
                     "login over TLS off loopback: the session cookie is Secure (%d, %s)" % (answer[0], cookie))
        session = cookie.split(";", 1)[0]
        station.view_headers = {"Cookie": session}
        status, answer = station.start_run("slow", "SN-TLS-1", headers={"Cookie": session})
        checks.check(status == 202, "with that cookie a run starts over TLS (%d, %s)" % (status, answer))
        if status == 202:
            live = station.wait_finished(answer["id"], timeout=60)
            checks.check(live["state"] == "finished", "the run ends: %s" % live.get("outcome"))
    finally:
        station.cleanup()


def tls(args, checks):
    keep = Station(args)
    try:
        pki = make_pki(keep.dir)
        https_serving(args, pki, checks)
        unusable_files(args, pki, checks)
    finally:
        keep.cleanup()
    # Were a refusal to fail, the server would listen on all addresses: in
    # a network namespace of its own, where every address is a loopback.
    result = subprocess.run(isolated_command() + [sys.executable, os.path.abspath(__file__), ISOLATED] + sys.argv[1:],
                            env=clean_env(), timeout=240)
    checks.check(result.returncode == 0, "the checks off loopback pass (in a network namespace of their own)")


class Tls(pysupport.CheckedTestCase):
    def test_tls(self):
        tls(pysupport.args(), self)


class OffLoopback(pysupport.CheckedTestCase):
    """Run by the test above, in a network namespace of its own."""

    def test_off_loopback(self):
        off_loopback(pysupport.args(), self)


if __name__ == "__main__":
    panel_harness.main("Tls")
