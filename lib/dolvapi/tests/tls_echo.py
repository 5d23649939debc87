"""TLS echo peer for the network-port tests: serves certificate and key given on the command line on
127.0.0.1, prints its port, echoes what each client sends, and ends after 20 s or when stdin closes."""
import socket
import ssl
import sys
import threading


def serve(conn):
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
    lsock.settimeout(20)
    print(lsock.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), lsock.close()), daemon=True).start()
    while True:
        try:
            raw, _ = lsock.accept()
        except OSError:
            break
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
