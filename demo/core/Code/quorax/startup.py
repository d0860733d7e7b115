"""The demo Core: a small mail client's engine, and an echo for every other message.

Requests whose A starts with "mail.", "accounts." or "prober." are the demo UI's (PROTOCOL.md);
mailbox_path names the Maildir (empty: ~/Maildir, else the bundled sample). Any other (A, B, N)
comes back as (A, B, N), except that A = "ping" is answered with ("pong", B, N + 1).
With mode = "bench" the Core runs no mail service and also answers ("burst", B, N) with N
messages ("burst", B, i), i = 0 .. N - 1, followed by ("burst-done", B, N), for throughput
measurements.

The Core waits on the signal connection: the host writes one byte after each message it
queues and once more after closing the queues, when the Core drains what is left, closes
its end and returns.
"""
import os
import select
import socket
import struct
import sys

# The host puts this folder on the module path to import this file; the Core's own modules are
# the one package quorax, found from the folder above, so none of them is a top-level name.
_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [entry for entry in sys.path if os.path.abspath(entry or os.curdir) != _HERE]
sys.path.insert(0, os.path.dirname(_HERE))

from quorax.dispatcher import Dispatcher, make_dispatcher  # noqa: E402

try:
    # The queue code in C, installed beside the program; the ctypes module does the same, slower.
    import _mmsg as queues
except ImportError:
    from quorax import mmsg as queues

HOST = "127.0.0.1"


def _say(text):
    """A line of the Core's output; an output that cannot be written (a full disk) is skipped."""
    try:
        print(text, flush=True)
    except (OSError, ValueError):
        pass


def _text(part):
    """A text part up to its first NUL. find and a slice: split takes a millisecond for 1 MiB."""
    end = part.find(b"\0")
    return part if end < 0 else part[:end]


def _reply(outbox, parts, bench, mail):
    number = struct.unpack("<I", parts[0])[0]
    b_text = _text(parts[1])
    a_text = _text(parts[2])
    name = a_text.decode("utf-8", "replace")
    if mail is not None and Dispatcher.handles(name):
        mail.dispatch(name, b_text.decode("utf-8", "replace"),
                      lambda answer, result: outbox.put_message(number, result, answer.encode()))
    elif a_text == b"ping":
        outbox.put_message(number + 1, b_text, b"pong")
    elif bench and a_text == b"burst":
        for i in range(number):
            outbox.put_message(i, b_text, b"burst")
        outbox.put_message(number, b_text, b"burst-done")
    else:
        outbox.put_message(number, b_text, a_text)


def serve(signal, inbox, outbox, bench, mail=None):
    """Until the host closes the queues or the signal connection. Between signals the mail
    service watches its Maildir: the loop wakes when the Maildir changes, and as often as the
    service asks to; nothing wakes it while nothing happens."""
    wait = None
    signal.setblocking(True)
    while True:
        watched = mail.watched() if mail is not None else None
        try:
            ready = select.select([signal] if watched is None else [signal, watched], [], [],
                                  None if wait is None else max(wait, 0.001))[0]
            woken = signal.recv(4096) if signal in ready else None
        except OSError as error:
            _say("Signal connection failed: %s" % error)
            woken = b""
        closed = False
        while True:
            buffer, closed = inbox.take()
            if buffer is None:
                break
            parts = queues.parse(buffer)
            if parts is None or len(parts) != 3 or len(parts[0]) != 4:
                _say("Dropped a malformed message of %d bytes." % len(buffer))
                continue
            _reply(outbox, parts, bench, mail)
        if closed or woken == b"":
            return
        wait = mail.tick() if mail is not None else None


def launch_main(startup_path, data_directory, mailbox_path, mode, page_base, debug_flag, console_flag,
                program_directory, allocator, ui_to_core, core_to_ui, signal_port):
    _say("Demo Core starting: %s, data in %s, page %s, flags %s%s, program in %s" % (
        startup_path, data_directory or "(none)", page_base, debug_flag, console_flag, program_directory))
    table = queues.Allocator(allocator)
    inbox = queues.Queue(ui_to_core, table)
    outbox = queues.Queue(core_to_ui, table)
    try:
        signal = socket.create_connection((HOST, signal_port))
    except OSError as error:
        _say("Unable to connect to the signal socket: %s" % error)
        outbox.close()
        return None
    try:
        bench = mode == "bench"
        mail = None if bench else make_dispatcher(
            mailbox_path, data_directory, os.path.dirname(os.path.dirname(os.path.dirname(startup_path))), outbox)
        serve(signal, inbox, outbox, bench, mail)
    finally:
        if mail is not None:
            mail.stop()
        signal.close()
        outbox.close()
        _say("Demo Core stopped.")
    return None
