#!/usr/bin/python3
# The account service's stand-in for the client's tests: an HTTPS server on
# 127.0.0.1 that writes each request it receives (method, path, headers,
# body) as one JSON line to a log and answers every request alike. Prints
# "PORT <n>" once it listens; ends when its standard input closes.
import argparse
import http.server
import json
import ssl
import sys
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument("--cert", required=True)
ap.add_argument("--key", required=True)
ap.add_argument("--log", required=True)
ap.add_argument("--code", type=int, default=200)
ap.add_argument("--body", default="0:OK")
ap.add_argument("--body-bytes", type=int, default=0, help="answer this many bytes of 'x' instead")
ap.add_argument("--delay-ms", type=int, default=0)
ap.add_argument("--header-bytes", type=int, default=0, help="add a header of this many bytes")
args = ap.parse_args()
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n > 0 else b""
        rec = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
               "body": body.decode("latin-1")}
        with lock, open(args.log, "a") as f:
            f.write(json.dumps(rec) + "\n")
        if args.delay_ms:
            time.sleep(args.delay_ms / 1000.0)
        out = b"x" * args.body_bytes if args.body_bytes else args.body.encode()
        self.send_response(args.code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(out)))
        if args.header_bytes:
            self.send_header("X-Pad", "x" * args.header_bytes)
        self.end_headers()
        self.wfile.write(out)

    do_POST = do_GET = do_PUT = handle_any

    def log_message(self, fmt, *a):
        pass


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(args.cert, args.key)
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
threading.Thread(target=srv.serve_forever, daemon=True).start()
print("PORT %d" % srv.server_address[1], flush=True)
sys.stdin.read()
