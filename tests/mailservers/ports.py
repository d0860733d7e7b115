"""Free TCP ports on 127.0.0.1 and bounded waits for a server to listen."""
import socket
import time

HOST = "127.0.0.1"


def free_ports(count):
    """Ports that were free a moment ago, all different (the sockets are held until all are known)."""
    sockets = []
    try:
        for _ in range(count):
            sock = socket.socket()
            sock.bind((HOST, 0))
            sockets.append(sock)
        return [sock.getsockname()[1] for sock in sockets]
    finally:
        for sock in sockets:
            sock.close()


def listening(port):
    try:
        socket.create_connection((HOST, port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_listening(ports, limit, alive, what):
    """Until every port accepts connections; raises with `what` when `limit` seconds pass or
    alive() turns false (the server ended)."""
    deadline = time.monotonic() + limit
    waiting = list(ports)
    while waiting:
        waiting = [port for port in waiting if not listening(port)]
        if not waiting:
            return
        if not alive():
            raise RuntimeError("%s ended before it listened on %s" % (what, waiting))
        if time.monotonic() > deadline:
            raise RuntimeError("%s does not listen on %s after %d s" % (what, waiting, limit))
        time.sleep(0.02)
