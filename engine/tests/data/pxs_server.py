#!/usr/bin/python3
"""A stand-in for the operator's management server (PXS), its video-mail
service and an update server, for the engine's tests.

Listens on one port at every given address (plain HTTP without a
certificate). Answers come from a JSON routes file, read again for every
request so that a test can change them between calls:

  {"<host> <api or path>": {"body": "...", "status": 200, "delay_ms": 0,
                            "size": N, "close_after": K, "chunk_delay_ms": 0}}

A key is looked up as "<host> <api>", "<api>", "<host> <path>", "<path>";
"api" is the query's "api" value. "size" serves N bytes instead of the body
(announcing all N, but closing after K when "close_after" is given). Every
request is appended to the log file as one JSON line.

usage: pxs_server.py ROUTES LOG PORTFILE ADDR[,ADDR...] [CERT KEY]
"""
import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes_path, log_path, port_file, addrs = sys.argv[1:5]
cert = sys.argv[5] if len(sys.argv) > 6 else None
key = sys.argv[6] if len(sys.argv) > 6 else None
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        host = self.server.server_address[0]
        with lock:
            with open(log_path, "a") as f:
                f.write(json.dumps({"host": host, "path": url.path, "query": query}) + "\n")
        with open(routes_path) as f:
            routes = json.load(f)
        api = query.get("api")
        route = None
        for k in ([host + " " + api, api] if api else []) + [host + " " + url.path, url.path]:
            if k in routes:
                route = routes[k]
                break
        if route is None:
            route = {"status": 404, "body": "not found"}
        time.sleep(route.get("delay_ms", 0) / 1000.0)
        status = route.get("status", 200)
        if "size" in route:
            size = route["size"]
            self.send_response(status)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            limit = route.get("close_after", size)
            sent = 0
            block = bytes(range(256)) * 16
            while sent < limit:
                n = min(len(block), limit - sent)
                try:
                    self.wfile.write(block[:n])
                    self.wfile.flush()
                except OSError:
                    return
                sent += n
                time.sleep(route.get("chunk_delay_ms", 0) / 1000.0)
            self.close_connection = True
            return
        body = route.get("body", "").encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


servers = []
port = 0
for addr in addrs.split(","):
    srv = ThreadingHTTPServer((addr, port), Handler)
    srv.daemon_threads = True
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    port = srv.server_address[1]
    servers.append(srv)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
with open(port_file + ".tmp", "w") as f:
    f.write(str(port))
import os
os.rename(port_file + ".tmp", port_file)
# Ends with the test: stdin closes when the test's pipe goes.
try:
    sys.stdin.read()
except Exception:
    pass
