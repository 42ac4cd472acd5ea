#!/usr/bin/python3
# A TCP relay on 127.0.0.1 that keeps every byte it passes, both ways, in a
# capture file: what anyone on the path between client and server could
# read. Prints "PORT <n>" once it listens; ends when its standard input
# closes.
import socket
import sys
import threading

target_port, capture = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            with lock, open(capture, "ab") as f:
                f.write(data)
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(listener):
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target_port))
        threading.Thread(target=pump, args=(client, server), daemon=True).start()
        threading.Thread(target=pump, args=(server, client), daemon=True).start()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
threading.Thread(target=serve, args=(listener,), daemon=True).start()
print("PORT %d" % listener.getsockname()[1], flush=True)
sys.stdin.read()
