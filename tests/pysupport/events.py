"""The panel's event stream as a client holds it: the request sent on a
connected socket and the answer's status line read."""


def event_stream(sock, host, cookie=""):
    """(status, sock) of GET /events on sock (connected, TLS or not) for
    host; the socket is left open (the stream held) only on 200."""
    sock.sendall(b"GET /events HTTP/1.1\r\nHost: " + host.encode() + b"\r\n" +
                 (b"Cookie: " + cookie.encode() + b"\r\n" if cookie else b"") + b"\r\n")
    head = sock.recv(12)
    status = int(head[9:12]) if head.startswith(b"HTTP/1.1 ") and head[9:12].isdigit() else 0
    if status != 200:
        sock.close()
    return status, sock
