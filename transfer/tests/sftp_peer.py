#!/usr/bin/python3
"""An SFTP server on 127.0.0.1 for the transfer tests: password login, a throw-away host key, a chrooted root.

Prints "PORT <n>" and "FP <sha256 of the host key blob as hex>" on stdout, then serves until stdin closes.
--hostile adds listing entries whose names must never become local paths; --kbdint asks for the password by
keyboard-interactive prompts instead of the password method; --single refuses a second connection while one is
open; --client-key also lets the holder of that public key's private key in. --second-key FILE with
--second-key-from N: the N-th connection (counted from 1 as they are accepted) and every later one are served
that host key (made when missing) instead, as another server at the adapter's address would be.
--refuse-list NAME answers the listing of a folder of that name with "permission denied" (its files can still be
read); --cut-at-list NAME ends the connection at once when that folder is to be listed.
"""
import argparse
import asyncio
import hashlib
import os
import sys
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402

HOSTILE = [b"../escape.log", b"/tmp/absolute.log", b"sub/inner.log", b"back\\slash.log", b"new\nline.log", b".."]


OPEN = [0]


class Server(asyncssh.SSHServer):
    def __init__(self, user, password, kbdint, single):
        self.user = user
        self.password = password
        self.kbdint = kbdint
        self.single = single
        self.counted = False

    def connection_made(self, conn):
        if self.single and OPEN[0] > 0:
            conn.abort()
            return
        OPEN[0] += 1
        self.counted = True

    def connection_lost(self, exc):
        if self.counted:
            OPEN[0] -= 1

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return not self.kbdint

    # Like many sshd set-ups: the password asked for by keyboard-interactive prompts only.
    def kbdint_auth_supported(self):
        return self.kbdint

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        return username == self.user and list(responses) == [self.password]

    def validate_password(self, username, password):
        return username == self.user and password == self.password


def make_sftp(root, hostile, refuse_list, cut_at_list):
    class PeerSFTP(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=root)

        def listdir(self, path):
            folder = os.path.basename(path.rstrip(b"/")).decode("utf8", "replace")
            if cut_at_list and folder == cut_at_list:
                self.connection.abort()
                raise ConnectionError("cut")
            if refuse_list and folder == refuse_list:
                raise PermissionError("Listing refused")
            names = list(super().listdir(path))
            if hostile:
                for n in HOSTILE:
                    names.append(asyncssh.SFTPName(n, b"-rw-r--r-- 1 0 0 10 Jan 1 2024 x",
                                                   asyncssh.SFTPAttrs(size=10, permissions=0o100644)))
            return names

    return PeerSFTP


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--key", required=True, help="host key file; made when missing")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--hostile", action="store_true")
    ap.add_argument("--kbdint", action="store_true", help="offer keyboard-interactive login only")
    ap.add_argument("--single", action="store_true", help="one connection at a time")
    ap.add_argument("--client-key", default=None, help="an OpenSSH public key file allowed to log in")
    ap.add_argument("--second-key", default=None, help="host key file of later connections; made when missing")
    ap.add_argument("--second-key-from", type=int, default=2)
    ap.add_argument("--refuse-list", default="")
    ap.add_argument("--cut-at-list", default="")
    a = ap.parse_args()

    def serve(key, port):
        return asyncssh.create_server(
            lambda: Server(a.user, a.password, a.kbdint, a.single), "127.0.0.1", port, server_host_keys=[key],
            sftp_factory=make_sftp(a.root.encode(), a.hostile, a.refuse_list, a.cut_at_list), allow_scp=False,
            authorized_client_keys=a.client_key)

    key = host_key(a.key)
    if not a.second_key:
        server = await serve(key, a.port)
        port = server.sockets[0].getsockname()[1]
    else:
        # Two servers behind one port: the connections are handed to one or the other as they come.
        servers = [await serve(key, 0), await serve(host_key(a.second_key), 0)]
        inner = [s.sockets[0].getsockname()[1] for s in servers]
        accepted = [0]

        async def hand_over(reader, writer):
            accepted[0] += 1
            to = inner[1 if accepted[0] >= a.second_key_from else 0]
            r2, w2 = await asyncio.open_connection("127.0.0.1", to)
            await asyncio.gather(pipe(reader, w2), pipe(r2, writer))

        server = await asyncio.start_server(hand_over, "127.0.0.1", a.port)
        port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    print("FP %s" % hashlib.sha256(key.public_data).hexdigest(), flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


def host_key(path):
    if os.path.exists(path):
        return asyncssh.read_private_key(path)
    key = asyncssh.generate_private_key("ssh-ed25519")
    key.write_private_key(path)
    return key


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except OSError:
        pass
    finally:
        writer.close()


asyncio.run(main())
