#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Loopback update server for the tests.

usage: update_server.py ROOT

Listens on 127.0.0.1 on a free port and prints the port number as its first
line of output. Every request is appended to ROOT/requests.log (the request
line and the headers, then an empty line). Paths:

  /KD718/NAME            the file ROOT/KD718/NAME, or 404 with an HTML body
  /redirect/REST         302 to /REST (with a body of its own)
  /loop/REST             302 to itself, for ever
  /stall/REST            the headers and the first half of /REST, then nothing
  /break/REST            the headers and the first half of /REST, then the
                         connection is closed
  /program-stalls/REST   /REST, but a program file (KD718.exe) as /stall/REST
  /program-breaks/REST   /REST, but a program file (KD718.exe) as /break/REST
  /hang/REST             accepts the connection and never answers
  /bare404/REST          404 without a body
"""
import http.server
import os
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self):
        with open(os.path.join(self.server.root, "requests.log"), "a", encoding="latin-1") as log:
            log.write(self.requestline + "\n")
            for name, value in self.headers.items():
                log.write(f"{name}: {value}\n")
            log.write("\n")

    def answer(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def file_bytes(self, path):
        local = os.path.normpath(os.path.join(self.server.root, path.lstrip("/")))
        if not local.startswith(self.server.root + os.sep) or not os.path.isfile(local):
            return None
        with open(local, "rb") as f:
            return f.read()

    def half_then(self, path, stall):
        body = self.file_bytes(path) or b""
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        if stall:
            time.sleep(3600)
        self.close_connection = True

    def do_GET(self):
        self.record()
        path = self.path
        for prefix, stall in (("/program-stalls/", True), ("/program-breaks/", False)):
            if path.startswith(prefix):
                path = path[len(prefix) - 1:]
                if path.endswith("/KD718.exe"):
                    path = ("/stall" if stall else "/break") + path
        if path.startswith("/redirect/"):
            target = path[len("/redirect"):]
            self.answer(302, b"<html>moved</html>", [("Location", target)])
        elif path.startswith("/loop/"):
            self.answer(302, b"", [("Location", path)])
        elif path.startswith("/bare404/"):
            self.answer(404, b"")
        elif path.startswith("/endless/"):
            # A body without a length that does not end (for at most a minute).
            self.send_response(200)
            self.end_headers()
            deadline = time.time() + 60
            chunk = b"\0" * 65536
            try:
                while time.time() < deadline:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif path.startswith("/hang/"):
            time.sleep(3600)
        elif path.startswith("/stall/"):
            self.half_then(path[len("/stall"):], stall=True)
        elif path.startswith("/break/"):
            self.half_then(path[len("/break"):], stall=False)
        else:
            body = self.file_bytes(path)
            if body is None:
                self.answer(404, b"<html><body><h1>404 Not Found</h1></body></html>\n",
                            [("Content-Type", "text/html")])
            else:
                self.answer(200, body, [("Content-Type", "application/octet-stream")])


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = os.path.realpath(sys.argv[1])
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
