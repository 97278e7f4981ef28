"""A TCP proxy on loopback between a station and the test's server, for
the network's faults: pass everything, pass it slowly, cut every connection
(at once or after so many bytes from the client), or accept and never
answer (a server that hangs)."""
import socket
import threading
import time


class TcpProxy:
    def __init__(self, target_port):
        self.target = ("127.0.0.1", target_port)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.sockets = []
        self.mode = "pass"      # pass | stall
        self.delay = 0.0        # seconds before each answer of the server is passed on
        self.cut_after = None   # bytes from clients, counted from set_cut_after, after which all is cut
        self.sent = 0
        self.cuts = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def set_cut_after(self, size):
        with self.lock:
            self.sent = 0
            self.cut_after = size

    def cut(self):
        """Every connection ends at once, as a cable pulled."""
        with self.lock:
            sockets, self.sockets = self.sockets, []
            self.cuts += 1
        for s in sockets:
            # shutdown ends the connection even while a pump thread is in recv
            # on it (a close alone would wait for that thread).
            for end in (lambda: s.shutdown(socket.SHUT_RDWR), s.close):
                try:
                    end()
                except OSError:
                    pass

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.sockets.append(client)
                stall = self.mode == "stall"
            if stall:
                continue  # accepted, never answered
            try:
                server = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.sockets.append(server)
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()

    def _pump(self, source, sink, from_client):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if not from_client and self.delay:
                    time.sleep(self.delay)
                cut = False
                if from_client:
                    with self.lock:
                        self.sent += len(data)
                        if self.cut_after is not None and self.sent >= self.cut_after:
                            # Part of it goes through: the statement arrives cut off.
                            data = data[:max(0, len(data) - (self.sent - self.cut_after))]
                            self.cut_after = None
                            cut = True
                if data:
                    sink.sendall(data)
                if cut:
                    self.cut()
                    break
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        self.cut()
