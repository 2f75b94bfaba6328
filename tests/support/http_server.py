#!/usr/bin/env python3
"""A small HTTP/1.1 file server for the URL tests, on the loopback address only.

Serves the files of --root at http://127.0.0.1:PORT/NAME, PORT being chosen by
the system; the port is printed as the first line on standard output (and
written to --port-file when given) once the server accepts connections.

GET and HEAD. "Range: bytes=A-" and "bytes=A-B" are honoured with 206 and a
Content-Range; a range that starts at or past the end is answered with 416.

Per-request behaviour is chosen with query parameters:
  status=N      answer with status N and a short text body instead of the file
  redirect=1    answer 302 with the same URL, less this parameter, as Location
  chunk=N       send the body in pieces of N bytes ...
  delay=MS      ... sleeping MS milliseconds before each piece
  from=K        ... from file byte K on only; the bytes before it go at once
  cut=K         stop sending at file byte K and close the connection (the
                declared Content-Length stays that of the whole range)
  stall=K       stop sending at file byte K but keep the connection open, silent,
                until the client gives up (or --max-seconds passes)
  head_delay=MS sleep MS milliseconds before sending the status line
  norange=1     ignore the Range header and send the whole file with 200
  nolength=1    send no Content-Length; the end of the body is the closing of
                the connection
Every request is logged on standard error as one line: path, query and the
Range header received.

The server stops on SIGTERM or SIGINT, when its parent process goes away, and
in any case after --max-seconds, so that a test that dies cannot leave it
behind.
"""
import argparse
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STOP = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.serve(send_body=False)

    def do_GET(self):
        self.serve(send_body=True)

    def serve(self, send_body):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        range_header = self.headers.get("Range")
        sys.stderr.write(f"request {url.path} ?{url.query} range={range_header}\n")
        sys.stderr.flush()

        def number(name, default=None):
            return int(query[name]) if name in query else default

        head_delay = number("head_delay", 0)
        if head_delay and STOP.wait(head_delay / 1000.0):
            return

        if number("redirect", 0):
            rest = urllib.parse.urlencode([(k, v) for k, v in query.items() if k != "redirect"])
            location = url.path + ("?" + rest if rest else "")
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        status = number("status")
        if status is not None:
            self.send_text(status, f"status {status}\n")
            return

        name = urllib.parse.unquote(url.path.lstrip("/"))
        path = os.path.realpath(os.path.join(self.root, name))
        if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
            self.send_text(404, "not found\n")
            return
        with open(path, "rb") as f:
            data = f.read()
        size = len(data)

        start, end = 0, size  # the range sent: [start, end)
        code = 200
        if range_header and not number("norange", 0):
            parsed = parse_range(range_header, size)
            if parsed is None:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start, end = parsed
            code = 206

        nolength = number("nolength", 0)
        self.send_response(code)
        self.send_header("Content-Type", "audio/mp4")
        self.send_header("Accept-Ranges", "bytes")
        if code == 206:
            self.send_header("Content-Range", f"bytes {start}-{end - 1}/{size}")
        if nolength:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(end - start))
        self.end_headers()
        self.wfile.flush()
        if not send_body:
            return

        chunk = max(1, number("chunk", 65536))
        delay = number("delay", 0) / 1000.0
        cut = number("cut")
        stall = number("stall")
        stop_at = end
        for limit in (cut, stall):
            if limit is not None:
                stop_at = max(start, min(stop_at, limit))
        slow_from = number("from", 0)
        pos = start
        try:
            while pos < stop_at:
                if pos < slow_from:
                    piece = data[pos:min(pos + 65536, slow_from, stop_at)]
                else:
                    if delay and STOP.wait(delay):
                        return
                    piece = data[pos:min(pos + chunk, stop_at)]
                self.wfile.write(piece)
                self.wfile.flush()
                pos += len(piece)
            if stall is not None and stop_at < end:
                # Silent until the client closes the connection or the server stops.
                self.connection.settimeout(0.05)
                while not STOP.is_set():
                    try:
                        if not self.connection.recv(1):
                            break
                    except socket.timeout:
                        continue
                self.close_connection = True
            elif stop_at < end:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_text(self, code, text):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


def parse_range(header, size):
    """[start, end) for a single "bytes=A-" or "bytes=A-B" range; None when unsatisfiable."""
    unit, _, ranges = header.partition("=")
    if unit.strip() != "bytes" or "," in ranges:
        return 0, size
    first, _, last = ranges.strip().partition("-")
    if first == "":  # suffix range: the last N bytes
        n = int(last)
        return (max(0, size - n), size) if n > 0 else None
    start = int(first)
    end = min(size, int(last) + 1) if last else size
    if start >= size or end <= start:
        return None
    return start, end


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="directory whose files are served")
    parser.add_argument("--port-file", help="also write the port number to this file")
    parser.add_argument("--max-seconds", type=float, default=300.0,
                        help="stop by itself after this long")
    args = parser.parse_args()

    Handler.root = args.root
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(port, flush=True)

    def stop(*_):
        STOP.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    parent = os.getppid()
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              daemon=True)
    thread.start()
    deadline = time.monotonic() + args.max_seconds
    while not STOP.wait(0.1):
        if os.getppid() != parent or time.monotonic() > deadline:
            break
    STOP.set()
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
