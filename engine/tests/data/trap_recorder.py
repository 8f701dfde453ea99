# Stand-in for the local SNMP agent: records every request it gets (one
# "GET <path?query>" line on stdout, unquoted) and answers res=OK. It picks
# its own free port on 127.0.0.1 and prints "PORT <n>" first.
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer
import socketserver


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + urllib.parse.unquote_plus(self.path), flush=True)
        body = b"res=OK\r\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(HTTPServer):
    def server_bind(self):
        # No look-up of the host's full name: it waits on DNS without a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
