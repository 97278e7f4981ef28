"""A PostgreSQL server of the tests' own: a cluster in a temporary folder,
listening on 127.0.0.1 only, with an administrator who logs in with a
password (SCRAM), and optionally TLS with a CA of its own.

As root (CI), the server runs as the user postgres, since PostgreSQL will
not run as root."""

import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pysupport

ADMIN = "central_admin"
DATABASE = "central"


def _bin_dir():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]))
    if not found:
        raise RuntimeError("PostgreSQL's server is not installed (apt-get install postgresql)")
    return os.path.dirname(found[-1])


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_secret(path, text):
    """A file of mode 0600 owned by us, as the station wants its password files."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text + "\n")
    os.chmod(path, 0o600)
    return path


# The environment of a child: nothing of libpq's (or the rest) from the shell.
clean_env = pysupport.child_env


class PgCluster:
    def __init__(self, tls_names=None, max_connections=100):
        """tls_names: the DNS names the server's certificate is for (TLS on),
        or None (TLS off)."""
        self.bin = _bin_dir()
        self.root = tempfile.mkdtemp(prefix="central-pg-")
        os.chmod(self.root, 0o755)
        self.data = os.path.join(self.root, "data")
        self.sockets = os.path.join(self.root, "sockets")
        self.log = os.path.join(self.root, "server.log")
        self.port = _free_port()
        self.admin_password = "admin-" + os.urandom(9).hex()
        self.admin_password_file = write_secret(os.path.join(self.root, "admin.password"), self.admin_password)
        self.ca_file = None
        self._as_server = []
        server_user = None
        if os.geteuid() == 0:
            server_user = pwd.getpwnam("postgres")
            self._as_server = ["runuser", "-u", "postgres", "--"]
        os.mkdir(self.sockets)
        os.mkdir(self.data, 0o700)
        open(self.log, "w").close()
        pwfile = os.path.join(self.root, "initdb.pw")
        with open(pwfile, "w") as f:
            f.write(self.admin_password + "\n")
        if server_user:
            for path in (self.sockets, self.data, self.log, pwfile):
                os.chown(path, server_user.pw_uid, server_user.pw_gid)
        self._run_server_tool(["initdb", "-D", self.data, "-U", ADMIN, "--pwfile", pwfile,
                               "--auth-local=scram-sha-256", "--auth-host=scram-sha-256",
                               "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"])
        os.remove(pwfile)
        settings = {
            "listen_addresses": "'127.0.0.1'",
            "port": str(self.port),
            "unix_socket_directories": "'%s'" % self.sockets,
            "max_connections": str(max_connections),
            "shared_buffers": "'32MB'",
            "fsync": "off",
            "synchronous_commit": "off",
            "full_page_writes": "off",
            "logging_collector": "off",
            "log_min_messages": "warning",
        }
        if tls_names:
            self._make_certificates(tls_names, server_user)
            settings.update({"ssl": "on", "ssl_cert_file": "'%s/server.crt'" % self.root,
                             "ssl_key_file": "'%s/server.key'" % self.root})
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            for key, value in settings.items():
                f.write("%s = %s\n" % (key, value))
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all all scram-sha-256\n")
            f.write("host all all 127.0.0.1/32 scram-sha-256\n")
        self.start()
        self.psql("CREATE DATABASE %s" % DATABASE, dbname="postgres")

    def _run_server_tool(self, args):
        p = subprocess.run(self._as_server + [os.path.join(self.bin, args[0])] + args[1:],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=clean_env(), cwd=self.root)
        if p.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (args[0], p.returncode, p.stderr.strip()))

    def _make_certificates(self, names, server_user):
        def openssl(*args):
            subprocess.run(["openssl"] + list(args), check=True, cwd=self.root,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test line CA",
                "-keyout", "ca.key", "-out", "ca.crt")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % names[0],
                "-keyout", "server.key", "-out", "server.csr")
        with open(os.path.join(self.root, "san.ext"), "w") as f:
            f.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", "san.ext", "-out", "server.crt")
        key = os.path.join(self.root, "server.key")
        os.chmod(key, 0o600)
        if server_user:
            os.chown(key, server_user.pw_uid, server_user.pw_gid)
        self.ca_file = os.path.join(self.root, "ca.crt")

    def conninfo(self, user=ADMIN, dbname=DATABASE, host="127.0.0.1", **extra):
        """A libpq key=value string without the password."""
        parts = ["host=%s" % host, "port=%d" % self.port, "dbname=%s" % dbname, "user=%s" % user]
        parts += ["%s=%s" % (k, v) for k, v in extra.items()]
        return " ".join(parts)

    def psql(self, sql, user=ADMIN, password=None, dbname=DATABASE, check=True):
        """Runs SQL with psql; returns (exit status, output lines, error text)."""
        env = clean_env({"PGPASSWORD": password if password is not None else self.admin_password})
        p = subprocess.run([os.path.join(self.bin, "psql"), self.conninfo(user=user, dbname=dbname),
                            "-v", "ON_ERROR_STOP=1", "-X", "-q", "-At", "-c", sql],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        if check and p.returncode != 0:
            raise RuntimeError("psql failed (%d): %s" % (p.returncode, p.stderr.strip()))
        return p.returncode, p.stdout.splitlines(), p.stderr.strip()

    def scalar(self, sql):
        return self.psql(sql)[1][0]

    def start(self):
        self._run_server_tool(["pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "60", "start"])

    def stop(self):
        self._run_server_tool(["pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"])

    def kill(self):
        """The server dies at once (no shutdown): as a crash or power loss."""
        with open(os.path.join(self.data, "postmaster.pid")) as f:
            pid = int(f.readline())
        os.kill(pid, signal.SIGKILL)
        for _ in range(200):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)

    def server_pids(self):
        """The postmaster and its children (backends and helpers)."""
        with open(os.path.join(self.data, "postmaster.pid")) as f:
            postmaster = int(f.readline())
        pids = [postmaster]
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == postmaster:
                pids.append(int(entry))
        return pids

    def close(self):
        try:
            self.stop()
        except Exception:
            pass
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
