"""HTTP(S) server for the web tests: binds 127.0.0.1 on a free port, prints the port as its
first line, records every request it receives as one JSON line, and ends by itself after a
number of requests or seconds (the test ends it by pid before that). A connection carries
request after request (HTTP/1.1); each record names its connection by the client's address.

Paths:
  /status/<code>    answers with that status and the body "status <code>"
  /delay/<ms>       waits, then answers 200 "late"
  /bytes            200 with a binary body (every byte value, CR LF, NUL, 0x1A)
  /file/<name>      200 with the file of that name from --root
  /big/<n>          200 with a body of n bytes, sent in parts
  /bigheaders/<n>   200 "ok" after n bytes of headers
  /chunked/<n>      200 "ok" in n chunked parts (with an extension and a trailer)
  /drip/<ms>        200 whose body comes in parts of 70,000 bytes every 50 ms for that long
  /endless/lines    a status line, then header lines without end
  /endless/line     a status line, then one header line without end
  /redirect/<code>?to=URL[&wait=MS]
                    waits MS (if given), then answers that status with Location: URL
  /hops/<n>         a redirect to /hops/<n-1>; /hops/0 answers 200 "ok"
  /loop/a, /loop/b  redirects to each other
  /raw/<name>       the bytes of RAW_ANSWERS[name] as they stand, then the connection ends
  /unasked/<ms>[?interim=1]
                    200 "ok" (after a 100 Continue with interim), then after MS (0: in the same
                    write) a second answer nobody asked for, "unasked"; recorded as a request
                    of the method UNASKED once it is sent, and the connection goes on
  /vanish[/part|/body]
                    the connection ends without an answer (after part of a head, or after a
                    head and part of its body)
  anything else     200 "ok"
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

BINARY_BODY = bytes(range(256)) + b"\r\n\x00\x1a\r\r\n\n\xff\xfe"

# Answers that http.server would not write: interim answers before the final one, and two
# Content-Length headers that differ.
RAW_ANSWERS = {
    "interim": b"HTTP/1.1 100 Continue\r\n\r\n"
               b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
               b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody",
    "manyinterim": b"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" * 40
                   + b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody",
    "twolengths": b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nbodybody!",
    "samelengths": b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length: 4\r\n\r\nbody",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--root", default=".")
    parser.add_argument("--max-requests", type=int, default=50)
    parser.add_argument("--lifetime", type=float, default=60.0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca", help="ask for a client certificate issued by this CA")
    parser.add_argument("--require-client-cert", action="store_true")
    parser.add_argument("--quiet-log", action="store_true", help="record nothing (benchmarks)")
    args = parser.parse_args()

    log_lock = threading.Lock()
    count = [0]
    log_file = open(args.log, "a", encoding="utf-8")

    def record(entry):
        if args.quiet_log:
            return
        with log_lock:
            log_file.write(json.dumps(entry) + "\n")
            log_file.flush()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The head and the body go out in writes of their own: without this, the body of an
        # answer on a kept connection waits for the client's delayed acknowledgement.
        disable_nagle_algorithm = True

        def log_message(self, *unused):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                body = b""
                while True:
                    size = int(self.rfile.readline().strip() or b"0", 16)
                    if size == 0:
                        self.rfile.readline()
                        return body
                    body += self.rfile.read(size)
                    self.rfile.readline()
            length = int(self.headers.get("Content-Length", "0") or "0")
            return self.rfile.read(length) if length > 0 else b""

        def peer_subject(self):
            getpeercert = getattr(self.connection, "getpeercert", None)
            if getpeercert is None:
                return None
            cert = getpeercert()
            if not cert:
                return None
            return ",".join("%s=%s" % pair for rdn in cert.get("subject", ()) for pair in rdn)

        def record_request(self, method, body):
            record({
                "method": method,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.raw_items()],
                "body": base64.b64encode(body).decode("ascii"),
                "client_cert": self.peer_subject(),
                "sni": getattr(self.connection, "kx_sni", None),
                "connection": "%s:%d" % self.client_address[:2],
            })

        def handle_any(self):
            body = self.read_body()
            self.record_request(self.command, body)
            status, payload, content_type = 200, b"ok", "text/plain"
            parts = self.path.split("?")[0].strip("/").split("/", 1)
            if parts[0] == "status" and len(parts) == 2:
                status, payload = int(parts[1]), ("status " + parts[1]).encode()
            elif parts[0] == "delay" and len(parts) == 2:
                time.sleep(int(parts[1]) / 1000.0)
                payload = b"late"
            elif parts[0] == "bytes":
                payload, content_type = BINARY_BODY, "application/octet-stream"
            elif parts[0] == "file" and len(parts) == 2:
                name = os.path.basename(parts[1])
                with open(os.path.join(args.root, name), "rb") as source:
                    payload = source.read()
                content_type = "application/json" if name.endswith(".json") else "text/xml"
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            if parts[0] == "redirect" and len(parts) == 2:
                time.sleep(int(query.get("wait", ["0"])[0]) / 1000.0)
                self.send_redirect(int(parts[1]), query["to"][0])
                return
            if parts[0] == "hops" and len(parts) == 2 and int(parts[1]) > 0:
                self.send_redirect(302, "/hops/%d" % (int(parts[1]) - 1))
                return
            if parts[0] == "loop" and len(parts) == 2:
                self.send_redirect(302, "/loop/" + ("b" if parts[1] == "a" else "a"))
                return
            if parts[0] == "raw" and len(parts) == 2:
                self.wfile.write(RAW_ANSWERS[parts[1]])
                self.wfile.flush()
                self.close_connection = True
                return
            if parts[0] == "unasked" and len(parts) == 2:
                self.send_unasked(int(parts[1]), "interim" in query)
                return
            if parts[0] == "vanish":
                kind = parts[1] if len(parts) == 2 else ""
                self.wfile.write({"": b"", "part": b"HTTP/1.1 200 OK\r\nContent-Le",
                                  "body": b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok"}[kind])
                self.wfile.flush()
                self.close_connection = True
                return
            if parts[0] == "endless" and len(parts) == 2:
                self.send_endless(parts[1] == "line")
                return
            if parts[0] == "chunked" and len(parts) == 2:
                self.send_chunked(int(parts[1]))
                return
            if parts[0] in ("big", "bigheaders", "drip") and len(parts) == 2:
                self.send_part(parts[0], int(parts[1]))
                return
            if status in (204, 304) or status < 200:
                payload = b""
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(payload)
            self.wfile.flush()
            count[0] += 1
            if count[0] >= args.max_requests:
                threading.Thread(target=server.shutdown, daemon=True).start()

        def send_redirect(self, code, location):
            self.send_response(code)
            self.send_header("Location", location)
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"moved")
            self.wfile.flush()

        def send_unasked(self, wait_ms, interim):
            answer = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok"
            if interim:
                answer = b"HTTP/1.1 100 Continue\r\n\r\n" + answer
            extra = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nunasked"
            try:
                if wait_ms > 0:
                    self.wfile.write(answer)
                    self.wfile.flush()
                    time.sleep(wait_ms / 1000.0)
                    answer = b""
                self.wfile.write(answer + extra)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
            self.record_request("UNASKED", b"")

        def send_chunked(self, n):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Trailer", "X-Done")
            self.end_headers()
            text = b"ok"
            for i in range(n):
                piece = text[i * len(text) // n:(i + 1) * len(text) // n]
                if piece:
                    self.wfile.write(b"%x;part=%d\r\n%s\r\n" % (len(piece), i, piece))
            self.wfile.write(b"0\r\nX-Done: yes\r\n\r\n")
            self.wfile.flush()

        def send_part(self, kind, n):
            try:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if kind == "bigheaders":
                    for i in range(n // 1000 + 1):
                        self.send_header("X-Filler-%d" % i, "f" * 980)
                    self.send_header("Content-Length", "2")
                    self.end_headers()
                    self.wfile.write(b"ok")
                elif kind == "big":
                    self.send_header("Content-Length", str(n))
                    self.end_headers()
                    part = b"b" * 65536
                    while n > 0:
                        self.wfile.write(part[:n])
                        n -= len(part)
                else:
                    # Parts larger than the client's read size, so that each read ends
                    # and data keeps arriving as far as the client's own time-out goes.
                    self.send_header("Content-Length", str(n * 70000))
                    self.end_headers()
                    end = time.time() + n / 1000.0
                    while time.time() < end:
                        self.wfile.write(b"d" * 70000)
                        self.wfile.flush()
                        time.sleep(0.05)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass

        def send_endless(self, one_line):
            # As fast as the client takes it, until the client goes away.
            if one_line:
                part = b"e" * 65536
                first = b"HTTP/1.1 200 OK\r\nX-Endless: "
            else:
                line = b"X-Endless: " + b"f" * 87 + b"\r\n"
                part = line * (65536 // len(line))
                first = b"HTTP/1.1 200 OK\r\n"
            try:
                self.wfile.write(first)
                while True:
                    self.wfile.write(part)
            except (BrokenPipeError, ConnectionResetError, OSError):
                pass
            self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    serve(server, args, args.client_ca, args.require_client_cert)


def serve(server, args, client_ca=None, require_client_cert=False):
    """Wraps the server in TLS when args.cert is given, bounds its life by args.lifetime,
    prints its port as the first line and serves until shut down."""
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The name the client sent (SNI), kept on its connection for the record.
        context.sni_callback = lambda sock, name, unused: setattr(sock, "kx_sni", name)
        if client_ca:
            context.load_verify_locations(client_ca)
            context.verify_mode = ssl.CERT_REQUIRED if require_client_cert else ssl.CERT_OPTIONAL
            # TLS 1.2 makes a refused client certificate fail the handshake itself.
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        server.socket = context.wrap_socket(server.socket, server_side=True)

    timer = threading.Timer(args.lifetime, lambda: os._exit(3))
    timer.daemon = True
    timer.start()
    print(server.server_address[1], flush=True)
    server.serve_forever()

if __name__ == "__main__":
    sys.exit(main())
