"""Text from mail made safe to show: charsets decoded, header words decoded, controls and
invisible formatting characters taken out."""
import codecs
import email.header
import re

_CONTROLS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
# Bidirectional embeddings, overrides and isolates, direction marks, zero-width spaces and
# joiners used to hide text, the soft hyphen, tag characters: a subject or a file name with
# them can read as something else ("invoice\u202efdp.exe" shows as "invoiceexe.pdf").
# The zero-width joiner and non-joiner stay: scripts and emoji need them.
_INVISIBLE = re.compile("[\u00ad\u061c\u115f\u1160\u180e\u200b\u200e\u200f\u202a-\u202e"
                        "\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb\U000e0000-\U000e007f]")
_SPACE = re.compile(r"\s+")
# A header value is read from at most RAW_LIMIT characters of it, and shown as at most
# FIELD_LIMIT: one 5 MB subject must not stall the list or the view.
RAW_LIMIT = 65536
FIELD_LIMIT = 4000

# Names mail programs used for charsets that Python knows by another name.
_ALIASES = {
    "unicode-1-1-utf-7": "utf-7",
    "x-unicode-2-0-utf-7": "utf-7",
    "unicode-2-0-utf-7": "utf-7",
    "x-unicode20utf8": "utf-8",
    "unicode-1-1-utf-8": "utf-8",
    "ks_c_5601-1987": "cp949",
    "x-sjis": "shift_jis",
}


def known_charset(charset):
    """The codec name for a declared charset, or None when Python has no codec for it."""
    if not charset:
        return None
    name = str(charset).strip().strip('"').lower()
    name = _ALIASES.get(name, name)
    try:
        return codecs.lookup(name).name
    except (LookupError, ValueError):
        return None


def decode_bytes(data, charset):
    """Text of bytes in a declared charset. A known charset decodes with replacement
    characters for the bytes it cannot read; an unknown or missing one falls back to UTF-8,
    then to Windows-1252, so that nothing raises and no byte is dropped silently."""
    codec = known_charset(charset)
    if codec:
        try:
            return data.decode(codec, "replace")
        except LookupError:
            pass
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1252", "replace")


def unescape_raw(value):
    """A header value as parsed from bytes: 8-bit bytes the parser kept as surrogates become
    text (UTF-8, else Windows-1252)."""
    value = str(value)
    try:
        value.encode("utf-8")
        return value
    except UnicodeEncodeError:
        return decode_bytes(value.encode("utf-8", "surrogateescape"), None)


def neutralise(text):
    """Text for one line of display: no controls, no invisible formatting, spaces folded."""
    text = str(text).encode("utf-16", "surrogatepass").decode("utf-16", "replace")
    return _SPACE.sub(" ", _INVISIBLE.sub("", _CONTROLS.sub("", text))).strip()


def body_text(text):
    """A body for display: line ends made "\\n", controls but tab and line feed taken out,
    bidirectional overrides neutralised."""
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    return _INVISIBLE.sub("", _CONTROLS.sub("", text))


def bounded(text, limit=FIELD_LIMIT):
    """The text, cut to limit characters with an ellipsis when it is longer."""
    return text if len(text) <= limit else text[:limit].rstrip() + "\u2026"


def header_text(value, limit=FIELD_LIMIT):
    """One unstructured header's value (a subject) as one line of text, encoded words decoded,
    bounded."""
    if value is None:
        return ""
    value = str(value)[:RAW_LIMIT]
    try:
        pieces = email.header.decode_header(unescape_raw(value))
        text = "".join(piece if isinstance(piece, str) else decode_bytes(piece, charset)
                       for piece, charset in pieces)
    except Exception:
        # decode_header refuses some broken encoded words; show them as they stand.
        text = value
    return bounded(neutralise(text), limit)


def clean_text(text):
    """Text from the UI for a file: lone surrogates (which UTF-8 cannot hold) replaced."""
    return str(text).encode("utf-16", "surrogatepass").decode("utf-16", "replace")
