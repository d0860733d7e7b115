"""Messages as texts for the UI: decoded headers, the plain-text body, the attachments' names.

Whatever a message holds (broken MIME, charsets nobody knows, 8-bit headers, missing headers,
huge attachments), it comes out as text with the problems counted, never as an exception.
"""
import codecs
import email
import email.header
import email.utils
import re
from email import policy

from .htmltext import html_to_text

# The most of a message's head read for the list; longer heads are cut there.
HEAD_LIMIT = 256 * 1024
# The most body text handed to the UI; the rest is left out with a note.
BODY_LIMIT = 1000000

_CONTROLS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
_HEADER_SPACE = re.compile(r"\s+")


def decode_bytes(data, charset):
    """Text of bytes in a declared charset; an unknown or wrong one falls back to UTF-8, then
    to Windows-1252, so that no byte is lost silently and nothing raises."""
    if charset:
        try:
            codecs.lookup(charset)
        except (LookupError, ValueError):
            charset = None
    if charset:
        try:
            return data.decode(charset)
        except (UnicodeDecodeError, LookupError):
            pass
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1252", "replace")


def header_text(value):
    """One header's value as one line of text (encoded words decoded)."""
    if value is None:
        return ""
    try:
        pieces = email.header.decode_header(value)
        text = "".join(piece if isinstance(piece, str) else decode_bytes(piece, charset)
                       for piece, charset in pieces)
    except Exception:
        # decode_header refuses some broken encoded words; show them as they stand.
        text = str(value)
    text = text.encode("utf-8", "replace").decode("utf-8")
    return _HEADER_SPACE.sub(" ", _CONTROLS.sub("", text)).strip()


def _get(message, name):
    try:
        return header_text(message.get(name))
    except Exception:
        return ""


def _time_of(date_text):
    if not date_text:
        return None
    try:
        parsed = email.utils.parsedate_to_datetime(date_text)
        return int(parsed.timestamp())
    except (TypeError, ValueError, IndexError, OverflowError):
        return None


def read_head(path):
    """The message's headers (parsed from at most HEAD_LIMIT bytes of its head)."""
    chunks = []
    size = 0
    with open(path, "rb") as stream:
        for line in stream:
            chunks.append(line)
            size += len(line)
            if line in (b"\n", b"\r\n") or size >= HEAD_LIMIT:
                break
    return email.message_from_bytes(b"".join(chunks), policy=policy.compat32)


def summary_of(message, fallback_time):
    """What the list shows of a message, from its headers."""
    sender = _get(message, "From")
    name, address = email.utils.parseaddr(sender)
    date = _get(message, "Date")
    return {
        "from": sender,
        "fromName": name or address or sender,
        "subject": _get(message, "Subject"),
        "date": date,
        "time": _time_of(date) or fallback_time,
    }


def message_id_of(message):
    return _get(message, "Message-ID")


def _part_text(part):
    """A text part's content as text."""
    try:
        data = part.get_payload(decode=True)
    except Exception:
        data = None
    if data is None:
        payload = part.get_payload()
        data = payload.encode("utf-8", "surrogateescape") if isinstance(payload, str) else b""
    return decode_bytes(data, part.get_content_charset())


def _filename(part):
    try:
        return header_text(part.get_filename() or part.get_param("name") or "")
    except Exception:
        return ""


def _attachment_of(part):
    name = _filename(part)
    try:
        data = part.get_payload(decode=True)
        size = len(data) if data is not None else 0
    except Exception:
        size = 0
    return {"name": name, "type": part.get_content_type(), "size": size}


def _defects(message):
    return sum(len(part.defects) for part in message.walk())


def render(path, fallback_time=None):
    """The whole message: headers, body text, attachments and a count of the defects found."""
    with open(path, "rb") as stream:
        message = email.message_from_binary_file(stream, policy=policy.compat32)
    plain = html = None
    attachments = []
    for part in message.walk():
        if part.is_multipart():
            continue
        maintype = part.get_content_maintype()
        subtype = part.get_content_subtype()
        try:
            disposition = part.get_content_disposition()
        except Exception:
            disposition = None
        inline = disposition != "attachment" and not _filename(part)
        if maintype == "text" and subtype == "plain" and inline and plain is None:
            plain = _part_text(part)
        elif maintype == "text" and subtype == "html" and inline and html is None:
            html = _part_text(part)
        elif maintype == "multipart" and plain is None:
            # A multipart without a usable boundary: its raw content is all there is.
            plain = _part_text(part)
        else:
            attachments.append(_attachment_of(part))
    from_html = plain is None and html is not None
    body = plain if plain is not None else html_to_text(html) if html is not None else ""
    body = _CONTROLS.sub("", body.replace("\r\n", "\n").replace("\r", "\n"))
    truncated = len(body) > BODY_LIMIT
    if truncated:
        body = body[:BODY_LIMIT]
    headers = summary_of(message, fallback_time)
    for name, key in (("To", "to"), ("Cc", "cc"), ("Reply-To", "replyTo"), ("Message-ID", "messageId")):
        headers[key] = _get(message, name)
    return {
        "headers": headers,
        "body": body,
        "fromHtml": from_html,
        "truncated": truncated,
        "attachments": attachments,
        "defects": _defects(message),
    }
