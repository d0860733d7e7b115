"""IMAP IDLE (RFC 2177) on an imaplib connection, through imaplib's own send() and readline():
this Python's imaplib has no idle() of its own."""
import select

CHANGES = (b"EXISTS", b"EXPUNGE", b"FETCH", b"RECENT")


class IdleError(Exception):
    pass


def _pending(imap):
    sock = imap.sock
    return hasattr(sock, "pending") and sock.pending() > 0


def wait(imap, wakes, limit):
    """Idles on the selected folder until the server reports a change (True), one of wakes
    (sockets or other objects with a fileno()) becomes readable or limit seconds pass (False).
    Raises IdleError or OSError when the server answers wrongly or goes away."""
    tag = b"PIDL%d" % id(imap)
    imap.send(tag + b" IDLE\r\n")
    line = imap.readline()
    if not line.startswith(b"+"):
        raise IdleError("IDLE refused: %r" % line[:200])
    changed = False
    ready = [imap.sock] if _pending(imap) else select.select([imap.sock, *wakes], [], [], limit)[0]
    if imap.sock in ready:
        line = imap.readline()
        if not line:
            raise IdleError("the server closed the connection while idling")
        changed = line.startswith(b"* ") and any(word in line for word in CHANGES)
    imap.send(b"DONE\r\n")
    while True:
        line = imap.readline()
        if not line:
            raise IdleError("the server closed the connection while idling")
        if line.startswith(tag + b" "):
            if not line[len(tag) + 1:].startswith(b"OK"):
                raise IdleError("IDLE ended with %r" % line[:200])
            return changed
        if line.startswith(b"* ") and any(word in line for word in CHANGES):
            changed = True
