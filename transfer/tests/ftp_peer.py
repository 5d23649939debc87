#!/usr/bin/python3
"""An FTP server on 127.0.0.1 for the transfer tests (pyftpdlib): one user with a password, a folder as its root.

Prints "PORT <n>" on stdout, then serves until stdin closes.
--hostile adds listing lines whose names must never become local paths; --vanish-after <n> ends the server
process at once when one data connection has sent n bytes (a server gone in the middle of a file);
--vanish-upload-after <n> ends it once an upload has brought n bytes, those n written (an upload cut off);
--refuse-rename answers every rename with 550.
"""
import argparse
import logging
import os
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
    ap.add_argument("--refuse-rename", action="store_true")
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
    if a.vanish_after or a.vanish_upload_after:
        class VanishingDTP(DTPHandler):
            def send(self, data):
                sent = super().send(data)
                if a.vanish_after and self.tot_bytes_sent >= a.vanish_after:
                    os._exit(0)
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
    # One event loop for all connections: a data connection is served at once, never after a poll timeout.
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    t = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.05}, daemon=True)
    t.start()
    sys.stdin.read()
    server.close_all()


main()
