"""TLS echo peer for the network-port tests: serves certificate and key given on the command line on
127.0.0.1, prints its port, echoes what each client sends, and ends as soon as stdin closes."""
import os
import selectors
import socket
import ssl
import sys
import threading


def serve(ctx, raw):
    # The handshake runs here, so a client that stalls in it never holds up the next accept or the end.
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError):
        raw.close()
        return
    try:
        while True:
            data = conn.recv(256)
            if not data:
                break
            conn.sendall(data)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(4)
    print(lsock.getsockname()[1], flush=True)
    # One wait for both a client and the end of stdin: closing a socket from another thread would not wake an
    # accept already waiting on it. The test's end (or death) closes stdin, so no time limit is needed.
    sel = selectors.DefaultSelector()
    sel.register(lsock, selectors.EVENT_READ)
    sel.register(sys.stdin.fileno(), selectors.EVENT_READ)
    while True:
        for key, _ in sel.select():
            if key.fileobj is lsock:
                raw, _ = lsock.accept()
                threading.Thread(target=serve, args=(ctx, raw), daemon=True).start()
            elif not os.read(sys.stdin.fileno(), 256):
                lsock.close()
                return


main()
