"""A TCP relay in front of a test server that misbehaves on purpose: after `after` bytes from
the server it closes both sides ("close") or stops passing data while keeping the connection
open ("stall"). The bytes themselves pass untouched (TLS goes end to end)."""
import socket
import threading


class FaultProxy:
    def __init__(self, port, mode, after):
        self.target = ("127.0.0.1", port)
        self.mode = mode
        self.after = after
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.stopped = threading.Event()
        self.sockets = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            self.sockets += [client, server]
            threading.Thread(target=self._pass, args=(client, server, None), daemon=True).start()
            threading.Thread(target=self._pass, args=(server, client, [0]), daemon=True).start()

    def _pass(self, source, sink, counted):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if counted is not None:
                    counted[0] += len(data)
                    if counted[0] > self.after:
                        if self.mode == "close":
                            break
                        # Stalled: hold everything until the proxy is closed.
                        self.stopped.wait()
                        return
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.stopped.set()
        self.listener.close()
        for sock in self.sockets:
            try:
                sock.close()
            except OSError:
                pass


def cut_on_command(imap, command, delivered, argument=b""):
    """Cuts an imaplib client's connection when it sends command (b"APPEND", b"MOVE"), with
    arguments that start with argument: before the server has all of it (delivered False: the
    command is lost, a literal half sent), or right after (delivered True: the server does it
    and its answer is lost). TLS hides the commands from a relay, so this is done where they
    are still plain."""
    send = imap.send
    state = {"armed": False, "cut": False}

    def cut():
        state["cut"] = True
        imap.sock.shutdown(socket.SHUT_RDWR)
        raise OSError("the connection was cut")

    def cutting(data):
        if state["cut"]:
            raise OSError("the connection was cut")
        words = data.split(b" ", 3)
        rest = data.split(command + b" ", 1)[-1]
        if not state["armed"] and (words[1:2] == [command] or words[1:3] == [b"UID", command]) \
                and rest.startswith(argument):
            state["armed"] = True
            literal = data.rstrip().endswith(b"}")
            if not literal:
                if delivered:
                    send(data)
                cut()
            send(data)
            return
        if state["armed"]:
            # The literal that follows the command.
            if not delivered:
                send(data[:len(data) // 2])
                cut()
            send(data)
            if data == b"\r\n":
                cut()
            return
        send(data)
    imap.send = cutting
    return state
