#!/usr/bin/python3
"""An FTP server on 127.0.0.1 (or ::1 with --host ::1) for the transfer tests (pyftpdlib): one user with a
password, a folder as its root.

Prints "PORT <n>" on stdout, then serves until stdin closes.
--hostile adds listing lines whose names must never become local paths; --vanish-after <n> ends the server
process at once when one data connection has sent n bytes (a server gone in the middle of a file);
--vanish-upload-after <n> ends it once an upload has brought n bytes, those n written (an upload cut off);
--stall-after <n> stops a data connection once it has sent n bytes, without closing it, and the session falls
silent as at --stall-at (a server that hangs in the middle of a file); --refuse-rename answers every rename with
550, --refuse-delete <name> the deletion of a file of that name, --refuse-list <name> the listing of a folder of
that name (which can still be entered and read).
A point of a session is named "<COMMAND>" or "<COMMAND> <name>" (the argument's last path part): --vanish-at
ends the server process at once when that command comes (the connection lost); --stall-at leaves that command
and every later one on its control connection unanswered (a server that hangs there, the connection open);
--stall-after-data does the same once that command's transfer has run, instead of confirming it. --log <file>
records each command line received, "STALLED" where the stall began, and "CLOSED" once a session's control
connection has ended (after every command that came on it).
"""
import argparse
import logging
import os
import posixpath
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

HOSTILE = ["../escape.log", "sub/inner.log", "back\\slash.log", "/tmp/absolute.log", ".."]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--hostile", action="store_true")
    ap.add_argument("--vanish-after", type=int, default=0)
    ap.add_argument("--vanish-upload-after", type=int, default=0)
    ap.add_argument("--stall-after", type=int, default=0)
    ap.add_argument("--refuse-rename", action="store_true")
    ap.add_argument("--refuse-delete", default="")
    ap.add_argument("--refuse-list", default="")
    ap.add_argument("--host", choices=["127.0.0.1", "::1"], default="127.0.0.1")
    ap.add_argument("--vanish-at", default="")
    ap.add_argument("--stall-at", default="")
    ap.add_argument("--stall-after-data", default="")
    ap.add_argument("--log", default="")
    a = ap.parse_args()
    logging.basicConfig(level=logging.CRITICAL)

    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")

    class PeerFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            yield from super().format_list(basedir, listing, ignore_err)
            if a.hostile:
                for name in HOSTILE:
                    line = "-rw-r--r--   1 owner    group          10 Jan 01 12:00 %s\r\n" % name
                    yield line.encode("utf8", self.cmd_channel.unicode_errors)

    handler = FTPHandler
    handler.authorizer = auth
    handler.abstracted_fs = PeerFS
    handler.banner = "adapter ready"
    handler.auth_failed_timeout = 0
    handler.use_sendfile = False
    if a.vanish_after or a.vanish_upload_after or a.stall_after:
        class VanishingDTP(DTPHandler):
            held = False

            def send(self, data):
                if self.held:
                    return 0
                sent = super().send(data)
                if a.vanish_after and self.tot_bytes_sent >= a.vanish_after:
                    os._exit(0)
                if a.stall_after and self.tot_bytes_sent >= a.stall_after:
                    # Out of the event loop: nothing more is sent, and the connection stays open.
                    self.held = True
                    self.del_channel()
                    self.cmd_channel.stall()
                return sent

            def recv(self, size):
                chunk = super().recv(size)
                room = a.vanish_upload_after - self.tot_bytes_received
                if a.vanish_upload_after and self.file_obj is not None and len(chunk) >= room:
                    self.file_obj.write(chunk[:room])
                    self.file_obj.flush()
                    os._exit(0)
                return chunk

        handler.dtp_handler = VanishingDTP
    if a.refuse_rename:
        class RefusingHandler(handler):
            def ftp_RNTO(self, path):
                self._rnfr = None
                self.respond("550 Rename refused.")

        handler = RefusingHandler
    if a.refuse_delete:
        class KeepingHandler(handler):
            def ftp_DELE(self, path):
                if posixpath.basename(path) == a.refuse_delete:
                    return self.respond("550 Deletion refused.")
                return super().ftp_DELE(path)

        handler = KeepingHandler
    if a.refuse_list:
        class UnlistingHandler(handler):
            def ftp_LIST(self, path):
                if posixpath.basename(path.rstrip("/")) == a.refuse_list:
                    return self.respond("550 Listing refused.")
                return super().ftp_LIST(path)

        handler = UnlistingHandler

    def matches(point, cmd, arg):
        want = point.split(None, 1)
        if not want or want[0].upper() != cmd:
            return False
        return len(want) == 1 or posixpath.basename(arg.rstrip("/")) == want[1]

    def log(line):
        if a.log:
            with open(a.log, "a") as f:
                f.write(line + "\n")

    if a.vanish_at or a.stall_at or a.stall_after_data or a.stall_after or a.log:
        class TrapHandler(handler):
            last = ("", "")
            stalled = False

            def stall(self):
                self.stalled = True
                log("STALLED")

            def on_disconnect(self):
                log("CLOSED")

            def pre_process_command(self, line, cmd, arg):
                log(line)
                if self.stalled:
                    return
                if a.vanish_at and matches(a.vanish_at, cmd, arg):
                    os._exit(0)
                if a.stall_at and matches(a.stall_at, cmd, arg):
                    self.stall()
                    return
                self.last = (cmd, arg)
                super().pre_process_command(line, cmd, arg)

            def respond(self, resp, *args, **kwargs):
                if not self.stalled and a.stall_after_data and resp.startswith("226") and matches(
                        a.stall_after_data, *self.last):
                    self.stall()
                if not self.stalled:
                    super().respond(resp, *args, **kwargs)

        handler = TrapHandler
    # One event loop for all connections: a data connection is served at once, never after a poll timeout.
    server = FTPServer((a.host, 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    t = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.05}, daemon=True)
    t.start()
    sys.stdin.read()
    server.close_all()


main()
