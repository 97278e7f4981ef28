"""A RabbitMQ broker of the tests' own (Debian's rabbitmq-server, 3.10, with
its AMQP 1.0 plugin): a node name, data folder, ports and epmd of its own,
listening on 127.0.0.1 only, management off. Its users, the exchange the
station sends to and the queue bound to it come from a definitions file
loaded at boot. Started and stopped by pid; a restart keeps the data (and
so the durable messages)."""
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

EXCHANGE = "cfx"
QUEUE = "cfx-log"
RABBIT = "/usr/lib/rabbitmq/bin/rabbitmq-server"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _password_hash(password):
    # RabbitMQ's SHA-256 form: a 4-byte salt, then SHA-256 of salt + password.
    salt = os.urandom(4)
    return base64.b64encode(salt + hashlib.sha256(salt + password.encode()).digest()).decode()


class RabbitBroker:
    def __init__(self, users):
        """users: name -> password; each may write to and read from anything."""
        if not os.path.exists(RABBIT):
            raise RuntimeError("RabbitMQ is not installed (apt-get install rabbitmq-server)")
        self.root = tempfile.mkdtemp(prefix="cfx-rabbit-")
        self.port = _free_port()
        self.tls_port = _free_port()
        self.dist_port = _free_port()
        self.epmd_port = _free_port()
        self.users = dict(users)
        self.node = "cfxtest%d@localhost" % os.getpid()
        self.log = os.path.join(self.root, "server.log")
        self.server = None
        self.epmd = None
        self.starts = 0
        with open(os.path.join(self.root, "plugins"), "w") as f:
            f.write("[rabbitmq_amqp1_0].\n")
        self.write_definitions()
        self.ca_file = self.make_certificates()
        with open(os.path.join(self.root, "rabbitmq.conf"), "w") as f:
            f.write("listeners.tcp.default = 127.0.0.1:%d\n" % self.port)
            f.write("loopback_users = none\n")
            f.write("load_definitions = %s\n" % os.path.join(self.root, "definitions.json"))
            # AMQP 1.0 over TLS too, with a certificate for localhost of a CA of its own.
            f.write("listeners.ssl.default = 127.0.0.1:%d\n" % self.tls_port)
            f.write("ssl_options.cacertfile = %s\n" % self.ca_file)
            f.write("ssl_options.certfile = %s\n" % os.path.join(self.root, "server.pem"))
            f.write("ssl_options.keyfile = %s\n" % os.path.join(self.root, "server.key"))
            f.write("ssl_options.verify = verify_none\n")
            f.write("ssl_options.fail_if_no_peer_cert = false\n")
        cookie = os.path.join(self.root, ".erlang.cookie")
        with open(cookie, "w") as f:
            f.write(os.urandom(12).hex())
        os.chmod(cookie, 0o600)

    def write_definitions(self):
        definitions = {
            "users": [{"name": n, "password_hash": _password_hash(p),
                       "hashing_algorithm": "rabbit_password_hashing_sha256", "tags": ""}
                      for n, p in self.users.items()],
            "vhosts": [{"name": "/"}],
            "permissions": [{"user": n, "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}
                            for n in self.users],
            "exchanges": [{"name": EXCHANGE, "vhost": "/", "type": "fanout", "durable": True,
                           "auto_delete": False, "internal": False, "arguments": {}}],
            "queues": [{"name": QUEUE, "vhost": "/", "durable": True, "auto_delete": False, "arguments": {}}],
            "bindings": [{"source": EXCHANGE, "vhost": "/", "destination": QUEUE, "destination_type": "queue",
                          "routing_key": "", "arguments": {}}],
        }
        with open(os.path.join(self.root, "definitions.json"), "w") as f:
            json.dump(definitions, f)

    def make_certificates(self):
        """A CA of the broker's own and the server's certificate (DNS:localhost
        only), by openssl; the CA's file."""
        def openssl(*args):
            subprocess.run(["openssl"] + list(args), cwd=self.root, check=True, capture_output=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=cfx test CA")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=localhost")
        with open(os.path.join(self.root, "san.ext"), "w") as f:
            f.write("subjectAltName = DNS:localhost\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
        return os.path.join(self.root, "ca.pem")

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("RABBITMQ_", "ERL_"))}
        env.update({
            "HOME": self.root,
            "LC_ALL": "C.UTF-8",
            "RABBITMQ_NODENAME": self.node,
            "RABBITMQ_NODE_IP_ADDRESS": "127.0.0.1",
            "RABBITMQ_NODE_PORT": str(self.port),
            "RABBITMQ_DIST_PORT": str(self.dist_port),
            # The node's distribution port too, which otherwise listens on
            # every address.
            "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS": "-kernel inet_dist_use_interface {127,0,0,1}",
            "ERL_EPMD_PORT": str(self.epmd_port),
            "ERL_EPMD_ADDRESS": "127.0.0.1",
            "RABBITMQ_MNESIA_BASE": os.path.join(self.root, "mnesia"),
            "RABBITMQ_LOG_BASE": os.path.join(self.root, "log"),
            "RABBITMQ_LOGS": "-",
            "RABBITMQ_PID_FILE": os.path.join(self.root, "rabbit.pid"),
            "RABBITMQ_ENABLED_PLUGINS_FILE": os.path.join(self.root, "plugins"),
            "RABBITMQ_CONFIG_FILE": os.path.join(self.root, "rabbitmq.conf"),
            "RABBITMQ_ADVANCED_CONFIG_FILE": os.path.join(self.root, "advanced.config"),
        })
        return env

    def url(self, tls=False, host="127.0.0.1"):
        return "amqps://%s:%d" % (host, self.tls_port) if tls else "amqp://%s:%d" % (host, self.port)

    def start(self, timeout=60):
        if self.epmd is None or self.epmd.poll() is not None:
            # epmd of its own, in the foreground: stopped by its pid.
            self.epmd = subprocess.Popen(["epmd", "-port", str(self.epmd_port), "-address", "127.0.0.1"],
                                         env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        log = open(self.log, "a")
        self.server = subprocess.Popen([RABBIT], env=self.env(), stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, cwd=self.root, start_new_session=True)
        log.close()
        end = time.monotonic() + timeout
        while True:
            with open(self.log, errors="replace") as f:
                text = f.read()
            if text.count("Server startup complete") > self.starts:
                self.starts += 1
                return
            if self.server.poll() is not None or time.monotonic() > end:
                raise RuntimeError("RabbitMQ did not start:\n" + text[-3000:])
            time.sleep(0.05)

    def _pid(self):
        try:
            with open(os.path.join(self.root, "rabbit.pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def stop(self, timeout=30):
        """The broker's Erlang VM (by the pid it wrote) and its start script."""
        if self.server is None:
            return
        pid = self._pid()
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.server.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            if pid:
                os.kill(pid, signal.SIGKILL)
            self.server.kill()
            self.server.wait()
        if pid:
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
        if os.path.exists(os.path.join(self.root, "rabbit.pid")):
            os.unlink(os.path.join(self.root, "rabbit.pid"))
        self.server = None

    def close(self):
        self.stop()
        if self.epmd is not None and self.epmd.poll() is None:
            self.epmd.terminate()
            self.epmd.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)

    def consumer(self, user):
        return Consumer(self, user)


class Consumer:
    """Reads what reached the queue bound to the station's exchange."""

    def __init__(self, broker, user):
        self.broker, self.user = broker, user

    def drain(self, quiet=1.0, limit=20000, expect=None, timeout=60):
        """Every message waiting, as (properties, JSON body): until `expect`
        have come (then `quiet` seconds more) or none came for `quiet`."""
        from proton import Timeout
        from proton.utils import BlockingConnection
        connection = BlockingConnection("127.0.0.1:%d" % self.broker.port, user=self.user,
                                        password=self.broker.users[self.user], allowed_mechs="PLAIN",
                                        allow_insecure_mechs=True, timeout=30)
        got = []
        try:
            receiver = connection.create_receiver("/amq/queue/" + QUEUE, credit=500)
            end = time.monotonic() + timeout
            while len(got) < limit and time.monotonic() < end:
                try:
                    m = receiver.receive(timeout=quiet)
                except Timeout:
                    if expect is None or len(got) >= expect:
                        break
                    continue
                body = m.body
                if isinstance(body, (bytes, memoryview)):
                    body = bytes(body).decode("utf-8")
                got.append(({"id": m.id, "subject": m.subject, "content_type": m.content_type,
                             "durable": m.durable}, json.loads(body)))
                receiver.accept()
        finally:
            connection.close()
        return got
