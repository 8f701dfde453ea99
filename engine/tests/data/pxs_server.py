#!/usr/bin/python3
"""A stand-in for the operator's management server (PXS), its video-mail
service and an update server, for the engine's tests.

Listens on one port at every given address (plain HTTP without a
certificate). Answers come from a JSON routes file, read again for every
request so that a test can change them between calls:

  {"<host> <api or path>": {"body": "...", "status": 200, "delay_ms": 0,
                            "size": N, "close_after": K, "chunk_delay_ms": 0,
                            "hold": false}}

A key is looked up as "<path> userLogin=<login>", "<host> <api>", "<api>",
"<host> <path>", "<path>"; "api" is the query's "api" value, so one
subscriber's requests can be answered apart from everyone else's. A request
on a route with "hold" waits (a minute at most) until the test writes the
route again without it. "size" serves N bytes instead of the body
(announcing all N, but closing after K when "close_after" is given). Every
request is appended to the log file as one JSON line.

The contact and call-history APIs ("contact*", "callHistory*") without a
route of their own are answered from tables kept here, indexes given by
this server. The routes file's "__store__" object (or the JSON text of its
"body") tunes them:
  "seed": {"contacts": {index: {...}}, "history": {index: {...}}}, applied
      whenever its text changes;
  "array_version": the version text put in every "LoadAll" and search array
      (default: the one asked for);
  "indexes_suffix": text appended to every "GetIndexes" list;
  "delete_without_index": answer a delete without "index";
  "save_res_code": refuse "contactSave" with this "resCode".

usage: pxs_server.py ROUTES LOG PORTFILE ADDR[,ADDR...] [CERT KEY]
"""
import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import socketserver

routes_path, log_path, port_file, addrs = sys.argv[1:5]
cert = sys.argv[5] if len(sys.argv) > 6 else None
key = sys.argv[6] if len(sys.argv) > 6 else None
lock = threading.Lock()
store = {"contacts": {}, "history": {}, "next": 500, "seed": None}

CONTACT_PARAMS = ["contactName", "contactSurname", "contactH323Alias", "contactSIPURI", "contactCompany",
                  "contactAddress", "contactHomeNum", "contactMobileNum", "contactEmail", "contactCategory",
                  "contactRole", "contactDescription", "contactGroup"]


def version_code(text):
    if text and text.startswith("v1.") and text[3:].isdigit() and text[3:] == str(int(text[3:])):
        code = int(text[3:])
        return code if 1 <= code <= 12 else 0
    return 0


def answer(pairs):
    return "".join("%s=%s\r\n" % (k, v) for k, v in pairs)


def contact_array(c, version):
    code = version_code(version)
    a = [version, c.get("contactName", ""), c.get("contactSIPURI", ""), c.get("contactDescription", ""),
         c.get("contactGroup", ""), c.get("contactCategory", ""), c.get("contactStatus", "UNKNOWN"),
         bool(c.get("im", False)), bool(c.get("readOnly", False))]
    if code >= 1:
        a += [bool(c.get("isIdle", False)), c.get("idleSince", ""), c.get("completeSipUri", ""),
              bool(c.get("isExternal", False))]
    if code >= 3:
        a += [c.get("extension", ""), c.get("contactEmail", "")]
    return json.dumps(a, separators=(",", ":"))


def history_array(h, version):
    code = version_code(version)
    # Element 3 and 6, 7 exist from v1.2 on; before, 3 holds nothing usable.
    a = [version, h.get("startDate", ""), h.get("endDate", ""), h.get("duration", "") if code >= 2 else None,
         h.get("remoteParty", ""), h.get("callType", "0")]
    if code >= 2:
        a += [h.get("startTimestamp", ""), h.get("endTimestamp", "")]
    return json.dumps(a, separators=(",", ":"))


def store_answer(api, query, cfg):
    """The stateful answer of a contact or call-history API, or None."""
    seed = cfg.get("seed")
    if seed is not None and json.dumps(seed, sort_keys=True) != store["seed"]:
        store["seed"] = json.dumps(seed, sort_keys=True)
        store["contacts"] = {str(k): v for k, v in seed.get("contacts", {}).items()}
        store["history"] = {str(k): v for k, v in seed.get("history", {}).items()}
    table = store["contacts"] if api.startswith("contact") else store["history"]
    index = query.get("index")
    asked = query.get("version", "v1.0")
    version = cfg.get("array_version", asked)
    if api in ("contactSave", "callHistorySave"):
        if api == "contactSave" and "save_res_code" in cfg:
            return answer([("res", "ERR"), ("resCode", cfg["save_res_code"])])
        if index == "-1":
            store["next"] += 1
            index = str(store["next"])
        elif index not in table:
            return answer([("res", "ERR"), ("errorCode", "NO_SUCH_INDEX"), ("errorDescription", "unknown")])
        table[index] = {k: v for k, v in query.items() if k not in ("api", "userLogin", "index", "token")}
        return answer([("res", "OK"), ("index", index)])
    if api in ("contactDelete", "callHistoryDelete"):
        if index not in table:
            return answer([("res", "ERR"), ("errorCode", "NO_SUCH_INDEX"), ("errorDescription", "unknown")])
        del table[index]
        return answer([("res", "OK")] + ([] if cfg.get("delete_without_index") else [("index", index)]))
    if api == "callHistoryDeleteAll":
        table.clear()
        return answer([("res", "OK")])
    if api in ("contactGetIndexes", "callHistoryGetIndexes"):
        return answer([("res", "OK"), ("indexes", ";".join(table) + cfg.get("indexes_suffix", ""))])
    if api in ("contactLoad", "callHistoryLoad"):
        if index not in table:
            return answer([("res", "ERR"), ("errorCode", "NO_SUCH_INDEX"), ("errorDescription", "unknown")])
        return answer([("res", "OK"), ("index", index)] + list(table[index].items()))
    if api == "contactLoadAll":
        return answer([("res", "OK")] + [(i, contact_array(c, version)) for i, c in table.items()])
    if api == "callHistoryLoadAll":
        return answer([("res", "OK")] + [(i, history_array(h, version)) for i, h in table.items()])
    if api == "contactSearch":
        text = query.get("search", "").lower()
        found = [(i, c) for i, c in table.items() if text in c.get("contactName", "").lower()]
        start, limit = int(query.get("start", "0")), int(query.get("limit", "100"))
        return answer([("res", "OK")] + [(i, contact_array(c, version)) for i, c in found[start:start + limit]])
    return None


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
        key = None
        keys = [url.path + " userLogin=" + query["userLogin"]] if "userLogin" in query else []
        for k in keys + ([host + " " + api, api] if api else []) + [host + " " + url.path, url.path]:
            if k in routes:
                key, route = k, routes[k]
                break
        held_until = time.monotonic() + 60
        while route is not None and route.get("hold") and time.monotonic() < held_until:
            time.sleep(0.02)
            with open(routes_path) as f:
                route = json.load(f).get(key, route)
        if route is None and api and (api.startswith("contact") or api.startswith("callHistory")):
            with lock:
                tuning = routes.get("__store__", {})
                if isinstance(tuning.get("body"), str):
                    tuning = json.loads(tuning["body"] or "{}")
                body = store_answer(api, query, tuning)
            if body is not None:
                route = {"body": body}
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


class Server(ThreadingHTTPServer):
    def server_bind(self):
        # No look-up of the host's full name: it waits on DNS without a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


servers = []
port = 0
for addr in addrs.split(","):
    srv = Server((addr, port), Handler)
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
