"""A fake web store for the web-store action tests: HTTP/1.1 (optionally TLS) on 127.0.0.1 with
a free port, printed as the first line; every request recorded as one JSON line; a Content-Length
on every reply; ends by itself after a number of requests or seconds (the test ends it by pid
before that).

Its answers are chosen by the mode file (JSON, read again for every request, so a test can change
it between steps):
  user, domain, password   the credentials the store accepts
  accept      "first": the login attempt with the plain user name gets the authentication
              cookie; "domain": only the attempt with DOMAIN\\user does; "never": none does
  second      answer of PostCredentialsAuth/Login to the right credentials: "success",
              "failed" (the XML result says so), "notxml", "empty"; wrong credentials get
              the XML result "failed"
  answers     {"path suffix": {"status": N, "body": TEXT}} for every other path, or "json": VALUE
              in place of the body text (the longest matching suffix wins); a path without an
              answer gets 404

Cookies go out as separate Set-Cookie lines.
"""
import argparse
import base64
import http.server
import json
import sys
import threading
import urllib.parse

from fixture_server import serve

SESSION_ID = "SESS10N0ABCDEF"
CSRF = "C0FFEE0123456789"
AUTH_ID = "A0B1C2D3E4F5"
SECOND_SESSION_ID = "SECOND0SESSION"
SECOND_CSRF = "BEEF0042"
SECOND_AUTH_ID = "FEED0042"


def auth_xml(result):
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<AuthenticationStatus xmlns=\"urn:example:store:authstatus\">"
            "<Result>%s</Result><AuthType>Certificate</AuthType></AuthenticationStatus>" % result)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", required=True)
    parser.add_argument("--max-requests", type=int, default=50)
    parser.add_argument("--lifetime", type=float, default=60.0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    lock = threading.Lock()
    count = [0]
    log_file = open(args.log, "a", encoding="utf-8")

    def mode():
        with open(args.mode, encoding="utf-8") as source:
            return json.load(source)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def read_body(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            return self.rfile.read(length) if length > 0 else b""

        def reply(self, status, body=b"", cookies=(), content_type="text/plain"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            for cookie in cookies:
                self.send_header("Set-Cookie", cookie)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()

        def answer(self, path, body, settings):
            form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
            field = lambda name: form.get(name, [None])[0]
            user, domain, password = settings.get("user"), settings.get("domain", ""), settings.get("password")
            qualified = domain + "\\" + user if user is not None else None
            if path.endswith("/Home/Configuration"):
                return self.reply(200, b"<configuration/>", [
                    "ASP.NET_SessionId=%s; path=/; HttpOnly" % SESSION_ID,
                    "CsrfToken=%s; path=/" % CSRF], "text/xml")
            if path.endswith("/Authentication/GetAuthMethods"):
                return self.reply(200, b"<authMethods/>", content_type="text/xml")
            if path.endswith("/ExplicitAuth/Login"):
                return self.reply(200, b"<login/>", content_type="text/xml")
            if path.endswith("/ExplicitAuth/LoginAttempt"):
                accept = settings.get("accept", "first")
                wanted = {"first": user, "domain": qualified}.get(accept)
                if wanted is not None and field("username") == wanted and field("password") == password:
                    return self.reply(200, b"<ok/>", ["CtxsAuthId=%s; path=/; HttpOnly" % AUTH_ID], "text/xml")
                return self.reply(200, b"<again/>", ["Other=1; path=/"], "text/xml")
            if path.endswith("/PostCredentialsAuth/Login"):
                second = settings.get("second", "success")
                right = field("username") in (user, qualified) and field("password") == password
                cookies = ["ASP.NET_SessionId=%s; path=/; HttpOnly" % SECOND_SESSION_ID,
                           "CsrfToken=%s" % SECOND_CSRF,
                           "CtxsAuthId=%s; path=/; HttpOnly" % SECOND_AUTH_ID]
                if not right:
                    return self.reply(200, auth_xml("failed").encode(), [], "text/xml")
                if second == "notxml":
                    return self.reply(200, b"Welcome, this is no XML", cookies)
                if second == "empty":
                    return self.reply(200, b"", cookies)
                return self.reply(200, auth_xml(second).encode(), cookies, "text/xml")
            best = None
            for suffix, entry in settings.get("answers", {}).items():
                if path.endswith(suffix) and (best is None or len(suffix) > len(best[0])):
                    best = (suffix, entry)
            if best is None:
                return self.reply(404, b"no such resource")
            entry = best[1]
            body = entry["body"] if "body" in entry else json.dumps(entry.get("json"))
            return self.reply(int(entry.get("status", 200)), body.encode("utf-8"),
                              content_type="application/json")

        def handle_any(self):
            body = self.read_body()
            with lock:
                log_file.write(json.dumps({
                    "method": self.command,
                    "path": self.path,
                    "headers": [[name, value] for name, value in self.headers.raw_items()],
                    "body": base64.b64encode(body).decode("ascii"),
                    "client_cert": None,
                }) + "\n")
                log_file.flush()
                count[0] += 1
                last = count[0] >= args.max_requests
            self.answer(self.path.split("?")[0], body, mode())
            if last:
                threading.Thread(target=server.shutdown, daemon=True).start()

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    serve(server, args)

if __name__ == "__main__":
    sys.exit(main())
