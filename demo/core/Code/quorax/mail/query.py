"""The search box's syntax, turned into an FTS5 expression and filters.

    words                 every word, in any field (the last one as a prefix while typing)
    "a phrase"            the words next to each other, in this order
    from: to: cc: subject: body: attachment:   a word or a "phrase" in that field (to: also Cc)
    has:attachment  is:unread  is:read  is:flagged  is:starred
    before:DATE  after:DATE    DATE is YYYY-MM-DD, YYYY-MM or YYYY, local time; before is
                               exclusive, after inclusive (after:2024-03 is March onwards)
    folder:NAME           a folder by name ("inbox", "Archive", "Work/Projects")

An unknown "name:" is two words. The user's text never reaches the expression unquoted: every
word and phrase becomes an FTS5 string, so no operator, column or bracket of its own is read.
"""
import datetime
import re

# The index's text columns; a plain word may be in any of them.
COLUMNS = ("sender", "recipients", "cc", "subject", "body", "attachments")
FIELDS = {"from": ("sender",), "to": ("recipients", "cc"), "cc": ("cc",), "subject": ("subject",),
          "body": ("body",), "attachment": ("attachments",), "filename": ("attachments",)}
ADDRESS_MARK = "qxaddr"
FLAG_NAMES = {"unread": ("seen", False), "read": ("seen", True), "flagged": ("flagged", True),
              "starred": ("flagged", True), "unflagged": ("flagged", False)}
# A whole address, in an address field, is also found as one token (ADDRESS_MARK).
_ADDRESS = re.compile(r"[^\s@<>,;\"]+@[^\s@<>,;\"]+\.[^\s@<>,;\"]+")
# A word shorter than this is not a prefix while typing: one letter would match most of the index.
PREFIX_MIN = 2
_TOKEN = re.compile(r'(?P<key>[A-Za-z]+):(?P<value>"[^"]*"?|\S*)|"(?P<phrase>[^"]*)"?|(?P<word>\S+)')
_WORD = re.compile(r"\w", re.UNICODE)


class QueryError(ValueError):
    """The query asks for something that cannot be (a date that is not one); the text says what."""


class Query:
    def __init__(self):
        # (columns or None for all, text, is phrase)
        self.terms = []
        self.seen = None
        self.flagged = None
        self.attached = None
        # Seconds since the epoch: before is exclusive, after inclusive.
        self.before = None
        self.after = None
        self.folders = []
        self.prefix = False

    @property
    def empty(self):
        return (not self.terms and self.seen is None and self.flagged is None and self.attached is None
                and self.before is None and self.after is None and not self.folders)

    @property
    def has_fields(self):
        """Whether the query names a field or a filter: such a search looks in every folder."""
        return (any(columns is not None for columns, _, _ in self.terms) or self.seen is not None
                or self.flagged is not None or self.attached is not None or self.before is not None
                or self.after is not None or bool(self.folders))

    def match(self):
        """The FTS5 expression of the text terms, or "" when there are none."""
        parts = []
        for at, (columns, text, phrase) in enumerate(self.terms):
            prefix = self.prefix and at == len(self.terms) - 1
            if columns is not None and columns[0] in ("sender", "recipients", "cc") and "@" in text \
                    and (prefix or _ADDRESS.fullmatch(text.strip())):
                # The address's own token (or those it starts, while typing): an address's parts
                # (example, org) are in most messages, the phrase of them is slow to find.
                string = '"%s"' % address_token(text.strip()) + ("*" if prefix else "")
            else:
                string = '"%s"' % text.replace('"', '""') + ("*" if prefix else "")
            if columns is not None:
                string = "{%s} : %s" % (" ".join(columns), string)
            parts.append(string)
        return " AND ".join(parts)


def address_token(address):
    """The one word an address is also indexed as: its letters and digits, every other
    character written as x and its code in hex, behind a mark no written word has."""
    return ADDRESS_MARK + "".join(c if c.isalnum() and c.isascii() else "x%x" % ord(c) for c in address.lower())


def address_tokens(text):
    """The address tokens of the addresses in a header's text."""
    return " ".join(address_token(found) for found in _ADDRESS.findall(text))


def _day(text, end):
    """The local midnight that starts the period text names, or the one after it when end."""
    match = re.fullmatch(r"(\d{4})(?:[-/.](\d{1,2})(?:[-/.](\d{1,2}))?)?", text)
    if not match:
        raise QueryError("%s is not a date: write it as YYYY-MM-DD, YYYY-MM or YYYY." % text)
    year, month, day = int(match.group(1)), match.group(2), match.group(3)
    try:
        if day is not None:
            start = datetime.date(year, int(month), int(day))
            stop = start + datetime.timedelta(days=1)
        elif month is not None:
            start = datetime.date(year, int(month), 1)
            stop = datetime.date(year + (start.month == 12), start.month % 12 + 1, 1)
        else:
            start, stop = datetime.date(year, 1, 1), datetime.date(year + 1, 1, 1)
    except ValueError:
        raise QueryError("%s is not a date." % text) from None
    chosen = stop if end else start
    return int(datetime.datetime(chosen.year, chosen.month, chosen.day).timestamp())


def _words_in(text):
    return bool(_WORD.search(text))


def parse(text, typing=False):
    """The Query of the search box's text; with typing, its last word (when the text does not end
    in a space) is a prefix. Raises QueryError for a filter that cannot be read."""
    query = Query()
    last_open = False
    for match in _TOKEN.finditer(text):
        key, value, phrase, word = match.group("key", "value", "phrase", "word")
        last_open = False
        if key is not None:
            name = key.lower()
            quoted = value.startswith('"')
            bare = value.strip('"') if quoted else value
            if name in FIELDS:
                if _words_in(bare):
                    query.terms.append((FIELDS[name], bare, quoted))
                    last_open = not quoted and match.end() == len(text)
                continue
            if name == "has" and bare.lower() in ("attachment", "attachments"):
                query.attached = True
                continue
            if name == "is" and bare.lower() in FLAG_NAMES:
                flag, wanted = FLAG_NAMES[bare.lower()]
                setattr(query, flag, wanted)
                continue
            if name in ("before", "after") and bare:
                moment = _day(bare, end=False)
                if name == "before":
                    query.before = moment if query.before is None else min(query.before, moment)
                else:
                    query.after = moment if query.after is None else max(query.after, moment)
                continue
            if name == "folder" and bare:
                query.folders.append(bare)
                continue
            # Not a field: the text is words.
            for piece in (key, bare):
                if _words_in(piece):
                    query.terms.append((None, piece, False))
            last_open = match.end() == len(text) and bool(bare)
        elif phrase is not None:
            if _words_in(phrase):
                query.terms.append((None, phrase, True))
                # A phrase still being typed has no closing quote yet.
                last_open = not match.group(0).endswith('"') or len(match.group(0)) == 1
        elif _words_in(word):
            query.terms.append((None, word, False))
            last_open = match.end() == len(text)
    if typing and last_open and query.terms:
        last = query.terms[-1][1]
        # The prefix is the last word of the text; "ada@ex" is a phrase whose last token is "ex".
        tail = re.split(r"\W+", last.strip())
        query.prefix = len(tail[-1]) >= PREFIX_MIN if tail else False
    return query
