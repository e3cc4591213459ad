#!/usr/bin/env python3
"""A small HTTPS server for the HTTP plug-in's tests.

usage: https_server.py CERT KEY   (prints the port it listens on, then serves)
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


GATHER_LOCK = threading.Lock()
GATHERS = {}
STEPS = {}


def steps(key):
    with GATHER_LOCK:
        return STEPS.setdefault(key, threading.Semaphore(0))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/echo":
            self.answer(200, json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            }), [("Content-Type", "application/json")])
        elif url.path == "/limited":
            self.answer(429, '{"message":"Too many requests"}',
                        [("Retry-After", "3"), ("Content-Type", "application/json")])
        elif url.path == "/hang":
            time.sleep(60)
        elif url.path == "/chunks":
            # Status and headers first; then a chunk every `ms` milliseconds,
            # or with step=KEY each once /step?key=KEY is asked for; with
            # hang=1 the last one never comes.
            count = int(query.get("n", ["3"])[0])
            pause = int(query.get("ms", ["100"])[0]) / 1000
            step = query.get("step", [None])[0]
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            for i in range(count):
                if step is None:
                    time.sleep(pause)
                elif not steps(step).acquire(timeout=15):
                    return
                piece = f"part{i};".encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            if query.get("hang"):
                time.sleep(60)
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/gather":
            # Held until n requests of the same key are here, then all are
            # answered; bounded, so a client that sends them one at a time
            # fails instead of hanging.
            key, count = query.get("key", [""])[0], int(query.get("n", ["2"])[0])
            with GATHER_LOCK:
                barrier = GATHERS.setdefault(key, threading.Barrier(count))
            try:
                barrier.wait(timeout=15)
            except threading.BrokenBarrierError:
                self.answer(504, "the other requests never arrived")
                return
            finally:
                with GATHER_LOCK:
                    if GATHERS.get(key) is barrier:
                        del GATHERS[key]
            self.answer(200, f"all {count} arrived")
        elif url.path == "/step":
            steps(query.get("key", [""])[0]).release()
            self.answer(200, "")
        elif url.path == "/to-http":
            self.answer(302, "", [("Location", f"http://127.0.0.1:{self.server.server_port}/echo")])
        elif url.path == "/to-echo":
            self.answer(302, "", [("Location", "/echo")])
        else:
            self.answer(404, "not found")

    do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
