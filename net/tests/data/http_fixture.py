#!/usr/bin/env python3
"""Loopback HTTP peer for the HTTP client tests.

Usage: http_fixture.py RECORD_DIR

Listens on 127.0.0.1 (ephemeral port, printed as "PORT <n>"), writes the
exact bytes of every request to RECORD_DIR/req-<n>.bin and answers by path:

  /ok        res=OK and 'name = value ' with Content-Length (23 bytes)
  /conn      res=OK and conn=<id of the TCP connection>, Content-Length
  /html      a 404 HTML page, no res
  /noclen    res=OK without Content-Length, then closes
  /split     head and body dribbled in small pieces, Content-Length split
  /short     announces 100 bytes, sends 60, closes
  /big       res=OK then more than 1 MiB
  /slow      waits 3 s before answering
  /bighead   70000 header bytes without an end
  /badlen    Content-Length: 12abc
  /close     res=OK with Content-Length, then closes even on keep-alive
  /data?size=N&status=S   N bytes 0,1,2,... with Content-Length, status S
  /echo      res=OK and the request body's length and text
"""
import http.server
import itertools
import os
import socketserver
import sys
import threading
import time
import urllib.parse

RECORD_DIR = sys.argv[1]
_counter = itertools.count(1)
_conn_counter = itertools.count(1)
_lock = threading.Lock()


class RecordingReader:
    def __init__(self, raw, sink):
        self.raw = raw
        self.sink = sink

    def readline(self, limit=-1):
        data = self.raw.readline(limit)
        self.sink.append(data)
        return data

    def read(self, n=-1):
        data = self.raw.read(n)
        self.sink.append(data)
        return data

    def __getattr__(self, name):
        return getattr(self.raw, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.conn_id = next(_conn_counter)
        self.recorded = []
        self.rfile = RecordingReader(self.rfile, self.recorded)

    def log_message(self, *args):
        pass

    def record(self):
        with _lock:
            n = next(_counter)
        path = os.path.join(RECORD_DIR, "req-%d.bin" % n)
        with open(path + ".tmp", "wb") as f:
            f.write(b"".join(self.recorded))
        os.rename(path + ".tmp", path)
        self.recorded.clear()

    def keep(self):
        return self.headers.get("Connection", "").lower() == "keep-alive"

    def send_raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def answer(self, body, status="200 OK", length=True, extra=b""):
        head = b"HTTP/1.1 " + status.encode() + b"\r\n"
        head += b"Content-Type: text/plain\r\n" + extra
        if length:
            head += b"Content-Length: %d\r\n" % len(body)
        if not self.keep() or not length:
            head += b"Connection: close\r\n"
            self.close_connection = True
        else:
            self.close_connection = False
        self.send_raw(head + b"\r\n" + body)

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        n = int(self.headers.get("Content-Length", "0") or 0)
        body_in = self.rfile.read(n) if n > 0 else b""
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        p = url.path
        if p == "/ok":
            self.answer(b"res=OK\r\nname = value \r\n")
        elif p == "/conn":
            self.answer(b"res=OK\r\nconn=%d\r\n" % self.conn_id)
        elif p == "/html":
            self.answer(b"<html><body>Not here</body></html>\r\n", status="404 Not Found")
        elif p == "/noclen":
            self.answer(b"res=OK\r\nmode=noclen\r\n", length=False)
        elif p == "/split":
            self.close_connection = not self.keep()
            body = b"res=OK\r\nmode=split\r\n"
            pieces = [b"HTTP/1.1 200 OK\r\nContent-Le", b"ngth: %d" % len(body), b"\r\n",
                      b"\r", b"\n", body[:5], body[5:]]
            for piece in pieces:
                self.send_raw(piece)
                time.sleep(0.03)
        elif p == "/short":
            self.close_connection = True
            self.send_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 60)
        elif p == "/big":
            self.answer(b"res=OK\r\n" + b"y" * (1024 * 1024 + 10) + b"\r\n")
        elif p == "/slow":
            time.sleep(3)
            self.answer(b"res=OK\r\n")
        elif p == "/bighead":
            self.close_connection = True
            self.send_raw(b"HTTP/1.1 200 OK\r\n" + b"X-Pad: " + b"p" * 70000)
        elif p == "/badlen":
            self.close_connection = True
            self.send_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nres=OK\r\n")
        elif p == "/close":
            self.close_connection = True
            self.send_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nres=OK\r\n")
        elif p == "/data":
            size = int(query.get("size", ["0"])[0])
            status = query.get("status", ["200 OK"])[0]
            self.answer(bytes(i % 251 for i in range(size)), status=status)
        elif p == "/echo":
            self.answer(b"res=OK\r\nlength=%d\r\nbody=%s\r\n" % (len(body_in), body_in))
        else:
            self.answer(b"res=ERR\r\nerrorDescription=unknown path\r\n", status="404 Not Found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # HTTPServer looks up the host's full name, which waits on DNS for
        # seconds on a machine without a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    # Ends with the test: stdin closes when the test process lets go.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
