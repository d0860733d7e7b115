"""An IMAP server that lies, written for the tests: it answers the commands a sync sends (LOGIN,
CAPABILITY, LIST, SELECT, UID FETCH, STORE, EXPUNGE, NOOP, IDLE, LOGOUT), with folder names
sent as literals, literals larger than the sizes it announced, and lines no server should send.
Over TLS when given a certificate and key (the account then trusts the test CA)."""
import socket
import ssl
import threading

CHUNK = 1024 * 1024


class Message:
    def __init__(self, data, announced=None, sent=None, flags=""):
        """announced: the RFC822.SIZE said (default the real size); sent: the literal's size
        given (default the real size), the bytes after the real data being zeros."""
        self.data = data
        self.announced = len(data) if announced is None else announced
        self.sent = len(data) if sent is None else sent
        self.flags = flags


class HostileIMAP:
    """folders: {name: {uid: Message}}; literal_names: names LIST sends as literals; junk: lines
    sent before every tagged answer."""

    def __init__(self, folders, literal_names=(), junk=(), certificate=None):
        self.folders = folders
        self.literal_names = set(literal_names)
        self.junk = list(junk)
        self.commands = []
        self.sent_bytes = 0
        self.context = None
        if certificate:
            self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self.context.load_cert_chain(*certificate)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closed = True
        self.listener.close()

    def _accept(self):
        while not self.closed:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        try:
            if self.context:
                connection = self.context.wrap_socket(connection, server_side=True)
            stream = connection.makefile("rwb")
            Session(self, stream).run()
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass


def _quoted(name):
    return b'"' + name.encode().replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


class Session:
    def __init__(self, server, stream):
        self.server = server
        self.stream = stream
        self.selected = None

    def say(self, data):
        self.stream.write(data)
        self.stream.flush()
        self.server.sent_bytes += len(data)

    def run(self):
        self.say(b"* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] hostile ready\r\n")
        while True:
            line = self.stream.readline()
            if not line:
                return
            tag, _, rest = line.rstrip(b"\r\n").partition(b" ")
            command, _, arguments = rest.partition(b" ")
            command = command.upper()
            self.server.commands.append((command.decode(), arguments.decode("latin-1")))
            if command == b"UID":
                command, _, arguments = arguments.partition(b" ")
                command = b"UID " + command.upper()
            for junk in self.server.junk:
                self.say(junk + b"\r\n")
            handler = getattr(self, "do_" + command.decode().replace(" ", "_"), None)
            if handler is None:
                self.say(tag + b" OK done\r\n")
                continue
            if handler(arguments) is False:
                return
            self.say(tag + b" OK done\r\n")

    def do_CAPABILITY(self, arguments):
        self.say(b"* CAPABILITY IMAP4rev1 IDLE UIDPLUS\r\n")

    def do_LOGOUT(self, arguments):
        self.say(b"* BYE\r\n")

    def do_LIST(self, arguments):
        for name in self.server.folders:
            if name in self.server.literal_names:
                encoded = name.encode()
                self.say(b'* LIST (\\HasNoChildren) "/" {%d}\r\n%s\r\n' % (len(encoded), encoded))
            else:
                self.say(b'* LIST (\\HasNoChildren) "/" ' + _quoted(name) + b"\r\n")

    def do_SELECT(self, arguments):
        name = arguments.decode()
        name = name[1:-1].replace('\\"', '"').replace("\\\\", "\\") if name.startswith('"') else name
        self.selected = self.server.folders.get(name, {})
        self.say(b"* %d EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT %d] ok\r\n"
                 % (len(self.selected), max(self.selected or [0]) + 1))

    def _uids(self, text):
        wanted = set()
        for piece in text.split(","):
            if piece == "1:*":
                return sorted(self.selected)
            wanted.add(int(piece))
        return [uid for uid in sorted(self.selected) if uid in wanted]

    def do_UID_FETCH(self, arguments):
        sequence, _, items = arguments.decode().partition(" ")
        for number, uid in enumerate(self._uids(sequence), 1):
            message = self.selected[uid]
            head = b"* %d FETCH (UID %d FLAGS (%s)" % (number, uid, message.flags.encode())
            if "BODY" not in items:
                self.say(head + b" RFC822.SIZE %d)\r\n" % message.announced)
                continue
            self.say(head + b" BODY[] {%d}\r\n" % message.sent)
            left = message.sent
            self.say(message.data[:left])
            left -= min(left, len(message.data))
            while left:
                self.say(b"\0" * min(left, CHUNK))
                left -= min(left, CHUNK)
            self.say(b")\r\n")

    def do_IDLE(self, arguments):
        self.say(b"+ idling\r\n")
        if not self.stream.readline():
            return False
