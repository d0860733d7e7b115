"""imaplib's response reader, bounded and forgiving: a literal larger than the fetch expects or
than the largest message taken is refused without being kept, an overlong or malformed line is
skipped with a log line, and the rest of the connection goes on."""
import imaplib
import re

# Messages larger than this are never fetched (the account's "maxMessageSize" changes it).
MAX_MESSAGE_SIZE = 100 * 1024 * 1024
# A literal may exceed the size its server announced by this much before it is refused.
MARGIN = 4096
CHUNK = 1024 * 1024
_UID = re.compile(rb"\bUID (\d+)")


class LiteralRefused(imaplib.IMAP4.abort):
    """A literal too large to read at all: the connection is given up, the message reported."""


class BoundedReader:
    """Mixed into imaplib.IMAP4 and IMAP4_SSL. expect() names the sizes the next FETCH may
    send; refused lists (uid or None, size, reason) of the literals refused since."""

    max_message_size = MAX_MESSAGE_SIZE

    def _bounded_init(self, max_message_size):
        self.max_message_size = max_message_size or MAX_MESSAGE_SIZE
        self.expected = None
        self.refused = []

    def expect(self, sizes):
        """{uid: announced size or None} of the messages the next commands fetch; None for any."""
        self.expected = sizes

    def _allowed(self, line):
        """(uid or None, the size announced for it or None, the largest literal to take)."""
        uid = _UID.search(line)
        uid = uid.group(1).decode() if uid else None
        announced = None
        if self.expected:
            # A UID after the literal: the largest of the batch bounds it.
            sizes = [self.expected[uid]] if uid in self.expected else list(self.expected.values())
            announced = None if None in sizes else max(sizes)
        if announced is None:
            return uid, None, self.max_message_size
        return uid, announced, min(self.max_message_size, announced + MARGIN + announced // 100)

    def _skip(self, size):
        while size > 0:
            data = self.file.read(min(size, CHUNK))
            if not data:
                raise self.abort("socket error: EOF in a refused literal")
            size -= len(data)

    def readline(self):
        line = self.file.readline(imaplib._MAXLINE + 1)
        if len(line) > imaplib._MAXLINE:
            while line and not line.endswith(b"\n"):
                line = self.file.readline(CHUNK)
            print("IMAP: skipped a line of more than %d bytes." % imaplib._MAXLINE)
            return b"\r\n"
        return line

    def _get_response(self):
        # imaplib's own, but for the checks: it reads any literal whole and stops at any line
        # it does not know.
        resp = self._get_line()
        if self._match(self.tagre, resp):
            tag = self.mo.group("tag")
            if tag not in self.tagged_commands:
                print("IMAP: skipped a line with an unknown tag: %r" % resp[:200])
                return resp
            typ = str(self.mo.group("type"), self._encoding)
            dat = self.mo.group("data")
            self.tagged_commands[tag] = (typ, [dat])
        else:
            dat2 = None
            if not self._match(imaplib.Untagged_response, resp):
                if self._match(self.Untagged_status, resp):
                    dat2 = self.mo.group("data2")
            if self.mo is None:
                if self._match(imaplib.Continuation, resp):
                    self.continuation_response = self.mo.group("data")
                    return None
                print("IMAP: skipped a malformed line: %r" % resp[:200])
                return resp
            typ = str(self.mo.group("type"), self._encoding)
            dat = self.mo.group("data")
            if dat is None:
                dat = b""
            if dat2:
                dat = dat + b" " + dat2
            while self._match(self.Literal, dat):
                size = int(self.mo.group("size"))
                uid, announced, allowed = self._allowed(dat)
                if size > allowed:
                    reason = ("larger than the %d bytes announced" % announced if allowed < self.max_message_size
                              else "larger than the largest message taken (%d bytes)" % self.max_message_size)
                    self.refused.append((uid, size, reason))
                    print("IMAP: refused a literal of %d bytes%s: %s." % (
                        size, " for UID %s" % uid if uid else "", reason))
                    if size > self.max_message_size:
                        raise LiteralRefused("a literal of %d bytes was refused: %s" % (size, reason))
                    self._skip(size)
                    data = None
                else:
                    data = self.read(size)
                self._append_untagged(typ, (dat, data))
                dat = self._get_line()
            self._append_untagged(typ, dat)
        if typ in ("OK", "NO", "BAD") and self._match(imaplib.Response_code, dat):
            self._append_untagged(str(self.mo.group("type"), self._encoding), self.mo.group("data"))
        return resp


class IMAP4(BoundedReader, imaplib.IMAP4):
    def __init__(self, host, port, timeout=None, max_message_size=None):
        self._bounded_init(max_message_size)
        super().__init__(host, port, timeout=timeout)


class IMAP4_SSL(BoundedReader, imaplib.IMAP4_SSL):
    def __init__(self, host, port, ssl_context=None, timeout=None, max_message_size=None):
        self._bounded_init(max_message_size)
        super().__init__(host, port, ssl_context=ssl_context, timeout=timeout)
