#!/usr/bin/python3
"""The newer adapter's REST interface on 127.0.0.1 for the transfer tests: HTTPS with a self-signed certificate
made at the first start in --folder (openssl) and kept for later starts (a test removes peer.crt for a new one),
a login that checks the JSON body and sets a session cookie, and the requests that need that cookie.

Prints "PORT <n>" on stdout (the port of --port, or a free one), then serves until stdin closes. Every request,
whatever its method and whether or not it carries credentials, is appended to --log as one JSON line (method,
path, headers, body). --answers names a JSON file with the members
"info", "report" (answered as JSON) and "config" (answered as text; missing: 404), "raw", paths answered with
status 200 and the given text as it stands once logged in (an answer that is no JSON), "endless", a list of paths
(the login's among them) whose answer is a chunked body that never ends, and "status", paths answered with that
status and no body once logged in, and "silent", paths answered with nothing at all once logged in (a server that
stalls); the login's own path in "status" or "silent" is answered so in place of the login. It is read at each
request, so a test may change it.
--logdir is emptied by the delete-all request.
--new-certificate-after N: once the N-th login has been answered, that connection is closed and every later one
is served a second certificate (peer2.crt in --folder, made like the first), as another server at the adapter's
address would be; no session of the first is resumed.
--abort-after-certificate: no HTTP at all; each connection is sent the server's first TLS 1.2 flight (its
certificate among it), and once the client has answered it, closed: a handshake that fails after the certificate
was shown, before the server proved that it holds the certificate's key.
--second-certificate-from N: the N-th connection (counted from 1 as they are accepted) and every later one are
served the second certificate from their handshake on, as another server at the adapter's address would be.
--hostile MODE with --hostile-from N: the N-th connection and every later one are met with MODE instead of the
adapter: "silent" (taken, never answered, not even in its handshake), "cut" (the client's first handshake message
is read, then the connection closed) or "not-http" (the handshake completes, the request is answered with a line
that is no HTTP, then the connection closed).
"""
import argparse
import errno
import http.server
import json
import os
import secrets
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_certificate(folder, name="peer"):
    key = os.path.join(folder, name + ".key")
    cert = os.path.join(folder, name + ".crt")
    if os.path.exists(cert) and os.path.exists(key):
        return cert, key
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=adapter"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return cert, key


def abort_after_certificate(conn, context):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            incoming.write(data)
            try:
                tls.do_handshake()
            except ssl.SSLWantReadError:
                pass
            flight = outgoing.read()
            if flight:
                conn.sendall(flight)
                # The client's answer shows that it has read the certificate; then the server goes.
                conn.recv(65536)
                return
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def serve_aborting(a, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # In TLS 1.2 the certificate comes in the server's first flight, before the key exchange that proves it.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    listener = socket.create_server(("127.0.0.1", a.port))
    print("PORT %d" % listener.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=abort_after_certificate, args=(conn, context), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    listener.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder", required=True, help="certificate and key are made here")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--answers", default="")
    ap.add_argument("--log", default="")
    ap.add_argument("--logdir", default="")
    ap.add_argument("--port", type=int, default=0, help="0: a free port")
    ap.add_argument("--new-certificate-after", type=int, default=0)
    ap.add_argument("--abort-after-certificate", action="store_true")
    ap.add_argument("--second-certificate-from", type=int, default=0)
    ap.add_argument("--hostile", choices=["silent", "cut", "not-http"], default=None)
    ap.add_argument("--hostile-from", type=int, default=1)
    a = ap.parse_args()
    cert, key = make_certificate(a.folder)
    if a.abort_after_certificate:
        return serve_aborting(a, cert, key)
    second = make_certificate(a.folder, "peer2") if a.new_certificate_after or a.second_certificate_from else None
    sessions = set()
    lock = threading.Lock()
    logins = [0]

    def tls_context(chain):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*chain)
        if second:
            # No session tickets: a later connection makes a full handshake and so shows the certificate.
            context.minimum_version = ssl.TLSVersion.TLSv1_3
            context.num_tickets = 0
        return context

    context = tls_context((cert, key))
    second_context = tls_context(second) if a.second_certificate_from else None

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self, body):
            if not a.log:
                return
            entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                     "body": body.decode("utf8", "replace")}
            with lock, open(a.log, "a") as f:
                f.write(json.dumps(entry) + "\n")

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def endless(self):
            """Status 200 and chunks of JSON-looking bytes until the client goes away."""
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"[" * 65536
            piece = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                pass

        def hold(self):
            """No answer: the connection is held until the client gives up."""
            self.close_connection = True
            try:
                self.rfile.read(1)
            except OSError:
                pass

        def logged_in(self):
            cookie = self.headers.get("Cookie", "")
            return any(part.strip() in sessions for part in cookie.split(";"))

        def answers(self):
            if not a.answers or not os.path.exists(a.answers):
                return {}
            with open(a.answers) as f:
                return json.load(f)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length else b""
            self.record(body)
            if self.path in self.answers().get("endless", []):
                return self.endless()
            if self.path == "/api/login" and self.path in self.answers().get("status", {}):
                return self.answer(self.answers()["status"][self.path], b'{"error":"refused"}')
            if self.path == "/api/login" and self.path in self.answers().get("silent", []):
                return self.hold()
            if self.path == "/api/login":
                try:
                    creds = json.loads(body)
                except ValueError:
                    return self.answer(400)
                if set(creds) != {"userName", "password"}:
                    return self.answer(400)
                if creds["userName"] != a.user or creds["password"] != a.password:
                    return self.answer(401, b'{"error":"unauthorized"}')
                token = "session=" + secrets.token_hex(8)
                sessions.add(token)
                headers = [("Set-Cookie", token + "; Path=/; Secure; HttpOnly")]
                with lock:
                    logins[0] += 1
                    switch = second and logins[0] == a.new_certificate_after
                if switch:
                    context.load_cert_chain(*second)
                    headers.append(("Connection", "close"))
                    self.close_connection = True
                return self.answer(200, b'{"ok":true}', headers)
            if self.path == "/api/system/syslog/clearDOLVLogs":
                if not self.logged_in():
                    return self.answer(401)
                if self.path in self.answers().get("status", {}):
                    return self.answer(self.answers()["status"][self.path])
                if self.headers.get("X-HTTP-METHOD-OVERRIDE") != "DELETE":
                    return self.answer(405)
                if a.logdir:
                    for name in os.listdir(a.logdir):
                        os.remove(os.path.join(a.logdir, name))
                return self.answer(200, b'{"deleted":true}')
            self.answer(404)

        def do_GET(self):
            self.record(b"")
            if not self.logged_in():
                return self.answer(401)
            ans = self.answers()
            if self.path in ans.get("endless", []):
                return self.endless()
            if self.path in ans.get("status", {}):
                return self.answer(ans["status"][self.path])
            if self.path in ans.get("silent", []):
                return self.hold()
            if self.path in ans.get("raw", {}):
                return self.answer(200, ans["raw"][self.path].encode("utf8"), [("Content-Type", "application/json")])
            if self.path == "/api/system/info" and "info" in ans:
                return self.answer(200, json.dumps(ans["info"]).encode())
            if self.path == "/api/devices/dolv/report" and "report" in ans:
                return self.answer(200, json.dumps(ans["report"]).encode())
            if self.path == "/api/support/config/dolv/raw" and "config" in ans:
                return self.answer(200, ans["config"].encode("utf8"), [("Content-Type", "text/plain")])
            self.answer(404)

        def refuse_method(self):
            """Any other method is recorded too (with its body), then refused."""
            length = int(self.headers.get("Content-Length", "0"))
            self.record(self.rfile.read(length) if length else b"")
            self.answer(405)

        do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = refuse_method

    def hostile(conn):
        if a.hostile == "silent":
            while conn.recv(65536):
                pass
        elif a.hostile == "cut":
            conn.recv(65536)
        else:
            tls = context.wrap_socket(conn, server_side=True)
            tls.recv(65536)
            tls.sendall(b"This is no HTTP server.\r\n")
            tls.close()

    class Server(http.server.ThreadingHTTPServer):
        allow_reuse_address = True
        accepted = 0

        def get_request(self):
            conn, address = self.socket.accept()
            # Counted as accepted, in one thread: the order the clients connected in.
            self.accepted += 1
            return conn, (address, self.accepted)

        def finish_request(self, conn, numbered):
            # The handshake runs on the connection's own thread: a client that stalls in it holds up no other.
            address, n = numbered
            try:
                if a.hostile and n >= a.hostile_from:
                    return hostile(conn)
                use = second_context if second_context and n >= a.second_certificate_from else context
                with use.wrap_socket(conn, server_side=True) as tls:
                    self.RequestHandlerClass(tls, address, self)
            except (OSError, ssl.SSLError):
                pass

    # A port asked for again (the adapter restarted) can be held for a while by a connection of any program on the
    # machine that got it as its ephemeral port: the peer waits until it is free rather than fail the test.
    for attempt in range(400):
        try:
            server = Server(("127.0.0.1", a.port), Handler)
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or a.port == 0 or attempt == 399:
                raise
            time.sleep(0.05)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


main()
