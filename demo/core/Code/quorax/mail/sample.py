"""Generated Maildirs: the demo Core's sample mailbox, and mailboxes for tests and benchmarks.

    /usr/bin/python3 sample.py DIRECTORY [COUNT]

writes a fresh Maildir of COUNT messages (default 40) into DIRECTORY. The messages are the
same on every run: plain, HTML-only and alternative bodies, attachments, encoded headers, and
a few malformed ones (broken MIME, an unknown charset, missing headers, 8-bit headers). A third
of them are marked read. Standalone, so that the build can run it without the package.
"""
import os
import random
import shutil
import sys

BASE_TIME = 1700000000
HOST = "pavo-sample"

_PEOPLE = [("Ada Lovelace", "ada@example.org"), ("Grace Hopper", "grace@example.com"),
           ("Linus Pauling", "linus@example.net"), ("Émilie du Châtelet", "emilie@example.fr"),
           ("Hedy Lamarr", "hedy@example.org"), ("Alan Turing", "alan@example.co.uk")]
_TOPICS = ["Quarterly numbers", "Lunch on Friday?", "The build is green again", "Holiday photos",
           "Re: meeting notes", "Your order has shipped", "Conference schedule", "Draft for review",
           "Weekly digest", "A question about the API"]
_LINES = ["Thanks for the quick answer.", "I have attached the file we talked about.",
          "Let me know what you think.", "The numbers look better than last month.",
          "Can we move the call to Thursday?", "See you there!", "Kind regards,"]

# Messages that look wrong on purpose; each is bytes, given its index.
_MALFORMED = [
    # A multipart without its boundary parameter.
    lambda i: (b"From: broken@example.org\nSubject: Broken MIME %d\nMessage-ID: <broken%d@example.org>\n"
               b"MIME-Version: 1.0\nContent-Type: multipart/mixed\n\n--x\nContent-Type: text/plain\n\n"
               b"Text of a message whose MIME structure is broken.\n--x--\n" % (i, i)),
    # A charset no codec knows.
    lambda i: (b"From: charset@example.org\nSubject: Unknown charset %d\nMessage-ID: <charset%d@example.org>\n"
               b"Content-Type: text/plain; charset=x-no-such-charset\n\nPlain words in caf\xc3\xa9 text.\n" % (i, i)),
    # No headers at all, only a body.
    lambda i: b"\nA message without any headers.\n",
    # Raw 8-bit in the headers and an encoded word in an unknown charset.
    lambda i: (b"From: =?x-unknown?Q?Someone?= <raw@example.org>\nSubject: Gr\xfc\xdfe in Latin-1 %d\n"
               b"Message-ID: <raw%d@example.org>\n\nBody.\n" % (i, i)),
]


def _address(person):
    name, address = person
    from email.header import Header
    return "%s <%s>" % (Header(name, "utf-8").encode() if not name.isascii() else name, address)


def _headers(rng, i, extra, sender):
    topic = _TOPICS[rng.randrange(len(_TOPICS))]
    from email.utils import formatdate
    # Written when it arrived: the date its name starts with (unique_name).
    lines = ["From: " + _address(sender), "To: Pavo User <user@example.org>",
             "Subject: %s (#%d)" % (topic, i),
             "Date: " + formatdate(BASE_TIME + i * 60, usegmt=True),
             "Message-ID: <%d.%d@%s>" % (BASE_TIME + i, i, HOST), "MIME-Version: 1.0"]
    return "\n".join(lines + extra) + "\n"


def _paragraph(rng):
    return " ".join(_LINES[rng.randrange(len(_LINES))] for _ in range(3))


def message_bytes(i, rng=None):
    """The sample message number i (0-based)."""
    rng = rng or random.Random(i)
    sender = _PEOPLE[rng.randrange(len(_PEOPLE))]
    kind = i % 10
    if kind == 7:
        return _MALFORMED[(i // 10) % len(_MALFORMED)](i)
    if kind == 3:
        body = "<html><body><h1>Hello</h1><p>%s</p><script>document.title='x'</script></body></html>" % (
            _paragraph(rng))
        return (_headers(rng, i, ["Content-Type: text/html; charset=utf-8"], sender) + "\n" + body + "\n").encode()
    if kind == 5:
        text = _paragraph(rng)
        return (_headers(rng, i, ['Content-Type: multipart/alternative; boundary="alt"'], sender) +
                "\n--alt\nContent-Type: text/plain; charset=utf-8\n\n" + text +
                "\n--alt\nContent-Type: text/html; charset=utf-8\n\n<p>" + text + "</p>\n--alt--\n").encode()
    if kind == 8:
        return (_headers(rng, i, ['Content-Type: multipart/mixed; boundary="mix"'], sender) +
                "\n--mix\nContent-Type: text/plain; charset=utf-8\n\nThe report is attached.\n"
                "--mix\nContent-Type: application/pdf; name=\"report.pdf\"\n"
                "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                "Content-Transfer-Encoding: base64\n\n"
                "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PD4+CmVuZG9iagp0cmFpbGVyCjw8Pj4KJSVFT0YK\n"
                "--mix--\n").encode()
    return (_headers(rng, i, ["Content-Type: text/plain; charset=utf-8"], sender) + "\n" +
            "Hello,\n\n" + _paragraph(rng) + "\n\n" + sender[0] + "\n").encode()


def unique_name(i):
    return "%d.M%dP1.%s" % (BASE_TIME + i * 60, i, HOST)


def create(root):
    for subdir in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(root, subdir), exist_ok=True)


def deliver(root, name, data, subdir="new"):
    """Writes one message as a delivery does: into tmp/, then renamed into place."""
    temporary = os.path.join(root, "tmp", name.split(":", 1)[0])
    with open(temporary, "wb") as stream:
        stream.write(data)
    final = os.path.join(root, subdir, name)
    os.rename(temporary, final)
    return final


def make_maildir(root, count, seen_every=3):
    """A Maildir of count messages: every seen_every-th in cur/ marked seen, the others in new/."""
    create(root)
    for i in range(count):
        data = message_bytes(i)
        name = unique_name(i)
        if seen_every and i % seen_every == 0:
            deliver(root, name + ":2,S", data, "cur")
        else:
            deliver(root, name, data)
    return root


def main(arguments):
    if not 1 <= len(arguments) <= 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = arguments[0]
    shutil.rmtree(root, ignore_errors=True)
    make_maildir(root, int(arguments[1]) if len(arguments) > 1 else 40)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
