"""A realistic mail corpus for the search benchmark: a vocabulary of Zipf-distributed words,
bodies from a few lines to many kilobytes, plain, HTML-only, alternative and multipart messages
with attachments of tens of kilobytes, several hundred correspondents, dates over five years
that do not follow the order of arrival. The same bytes on every run.

    /usr/bin/python3 bench/mail_corpus.py DIRECTORY COUNT
"""
import base64
import bisect
import os
import random
import sys
from itertools import accumulate

BASE_TIME = 1500000000
FIVE_YEARS = 5 * 365 * 86400
_SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "bra", "dul", "fen", "gor", "hal",
              "jin", "kor", "lum", "mar", "nor", "pel", "qua", "ros", "sen", "tor", "ul", "ven", "wyn"]
_COMMON = ["the", "and", "to", "of", "a", "in", "is", "for", "that", "you", "it", "on", "with", "this",
           "be", "are", "we", "have", "not", "at", "meeting", "report", "please", "thanks", "project",
           "week", "call", "review", "update", "budget", "invoice", "schedule", "déjà", "café", "naïve"]
_FIRST = ["Ada", "Grace", "Linus", "Émilie", "Hedy", "Alan", "Barbara", "Donald", "Edsger", "Frances",
          "Radia", "Ken", "Dennis", "Margaret", "Sophie", "Jürgen", "Zoë", "Åsa", "Chen", "Priya"]
_LAST = ["Lovelace", "Hopper", "Pauling", "Châtelet", "Lamarr", "Turing", "Liskov", "Knuth", "Dijkstra",
         "Allen", "Perlman", "Thompson", "Ritchie", "Hamilton", "Wilson", "Schmidt", "Nakamura", "Østby"]
_DOMAINS = ["example.org", "example.com", "example.net", "mail.example.fr", "corp.example.co.uk"]
_EXTENSIONS = ["pdf", "docx", "xlsx", "png", "jpg", "zip", "txt", "ics"]


def _vocabulary(rng, size=30000):
    words = list(_COMMON)
    seen = set(words)
    while len(words) < size:
        word = "".join(rng.choice(_SYLLABLES) for _ in range(rng.randint(2, 4)))
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


_RNG = random.Random(7)
WORDS = _vocabulary(_RNG)
_CUMULATIVE = list(accumulate(1.0 / (rank + 1) for rank in range(len(WORDS))))
PEOPLE = [("%s %s" % (_RNG.choice(_FIRST), _RNG.choice(_LAST)),
           "%s.%d@%s" % (_RNG.choice(_FIRST).lower().encode("ascii", "ignore").decode() or "x", n,
                         _RNG.choice(_DOMAINS))) for n in range(600)]


def _words(rng, count):
    total = _CUMULATIVE[-1]
    return [WORDS[bisect.bisect_left(_CUMULATIVE, rng.random() * total)] for _ in range(count)]


def _paragraphs(rng, size):
    lines = []
    length = 0
    while length < size:
        sentence = " ".join(_words(rng, rng.randint(5, 18))).capitalize() + "."
        lines.append(sentence)
        length += len(sentence) + 1
    text = ""
    for at, sentence in enumerate(lines):
        text += sentence + ("\n\n" if at % 4 == 3 else " ")
    return text.strip()


def _address(person):
    from email.header import Header
    name, address = person
    return "%s <%s>" % (Header(name, "utf-8").encode() if not name.isascii() else name, address)


def _date(seconds):
    import email.utils
    return email.utils.formatdate(seconds, localtime=False)


def message_bytes(i):
    rng = random.Random(i * 7919 + 1)
    sender = rng.choice(PEOPLE)
    recipients = rng.sample(PEOPLE, rng.randint(1, 3))
    cc = rng.sample(PEOPLE, rng.randint(0, 2))
    subject = " ".join(_words(rng, rng.randint(2, 7))).capitalize()
    if rng.random() < 0.3:
        subject = "Re: " + subject
    when = BASE_TIME + rng.randrange(FIVE_YEARS)
    size = int(min(60000, max(80, rng.lognormvariate(7.0, 1.0))))
    text = _paragraphs(rng, size)
    headers = ["From: " + _address(sender), "To: " + ", ".join(map(_address, recipients))]
    if cc:
        headers.append("Cc: " + ", ".join(map(_address, cc)))
    headers += ["Subject: %s [%d]" % (subject, i), "Date: " + _date(when),
                "Message-ID: <%d.%d@corpus.example>" % (when, i), "MIME-Version: 1.0"]
    kind = rng.random()
    html = "<html><body>" + "".join("<p>%s</p>" % part for part in text.split("\n\n")) + "</body></html>"
    if kind < 0.4:
        body = ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit", "", text]
    elif kind < 0.6:
        body = ["Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: 8bit", "", html]
    elif kind < 0.85:
        body = ['Content-Type: multipart/alternative; boundary="alt-%d"' % i, "",
                "--alt-%d" % i, "Content-Type: text/plain; charset=utf-8", "", text,
                "--alt-%d" % i, "Content-Type: text/html; charset=utf-8", "", html, "--alt-%d--" % i]
    else:
        name = "%s-%d.%s" % (_words(rng, 1)[0], i % 1000, rng.choice(_EXTENSIONS))
        blob = base64.encodebytes(rng.randbytes(rng.randint(2000, 80000))).decode()
        body = ['Content-Type: multipart/mixed; boundary="mix-%d"' % i, "",
                "--mix-%d" % i, "Content-Type: text/plain; charset=utf-8", "", text,
                "--mix-%d" % i, 'Content-Type: application/octet-stream; name="%s"' % name,
                'Content-Disposition: attachment; filename="%s"' % name,
                "Content-Transfer-Encoding: base64", "", blob, "--mix-%d--" % i]
    return ("\n".join(headers + body) + "\n").encode("utf-8")


def make_maildir(root, count):
    """A Maildir of count corpus messages; a third read (in cur/), a twentieth flagged."""
    for subdir in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(root, subdir), exist_ok=True)
    for i in range(count):
        name = "%d.M%dP1.corpus" % (1600000000 + i, i)
        if i % 20 == 0:
            target = os.path.join(root, "cur", name + ":2,FS")
        elif i % 3 == 0:
            target = os.path.join(root, "cur", name + ":2,S")
        else:
            target = os.path.join(root, "new", name)
        with open(target, "wb") as stream:
            stream.write(message_bytes(i))
    return root


if __name__ == "__main__":
    make_maildir(sys.argv[1], int(sys.argv[2]))
