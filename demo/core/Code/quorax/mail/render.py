"""Messages as data for the UI: headers, the body (HTML and text), attachments, attached
messages, and a one-line notice for each thing that could not be shown.

Whatever a message holds (broken MIME, charsets nobody knows, 8-bit headers, thousands of
parts, nesting deeper than the parser can follow), it comes out with what could be read,
never as an exception and never as another message's content.
"""
import base64
import email.utils

from . import addresses, files, mime, threads
from .htmltext import html_to_text
from .query import address_tokens
from .text import FIELD_LIMIT, RAW_LIMIT, body_text, header_text

# The most of a message's head read for the list; longer heads are cut there.
HEAD_LIMIT = 256 * 1024
# The most body text, and HTML, handed to the UI; the rest is left out with a notice.
BODY_LIMIT = 1000000
HTML_LIMIT = 1000000
# Attachment rows listed; a message of 20,000 parts lists these and says how many more.
ATTACHMENT_ROWS = 200
# Inline images sent with the HTML as data: addresses, each and all together.
IMAGE_LIMIT = 2 * 1024 * 1024
IMAGES_LIMIT = 6 * 1024 * 1024
# Attached messages shown inside an attached message, and in all.
NESTED_DEPTH = 4
NESTED_LIMIT = 20

_ADDRESS_FIELDS = (("From", "from"), ("To", "to"), ("Cc", "cc"), ("Bcc", "bcc"), ("Reply-To", "replyTo"),
                   ("Sender", "sender"))


def _get(message, name, limit=FIELD_LIMIT):
    try:
        return header_text(mime.raw_header(message, name), limit)
    except Exception:
        return ""


def _time_of(date_text):
    if not date_text:
        return None
    try:
        return int(email.utils.parsedate_to_datetime(date_text).timestamp())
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
    return mime.parse_bytes(b"".join(chunks))


def summary_of(message, fallback_time):
    """What the list shows of a message, from its headers."""
    senders = addresses.parse("From", mime.raw_header(message, "From"))
    date = _get(message, "Date")
    return {
        "from": addresses.display(senders) or _get(message, "From"),
        "fromName": addresses.first_name(senders),
        "subject": _get(message, "Subject"),
        "date": date,
        "time": _time_of(date) or fallback_time,
    }


def message_id_of(message):
    return _get(message, "Message-ID", RAW_LIMIT)


def facts_of(message, fallback_time):
    """What the list sorts and threads by: (time, sender key, subject, Message-ID, the IDs that
    References and In-Reply-To name)."""
    summary = summary_of(message, fallback_time)
    named = threads.message_ids(_get(message, "References"))[-20:]
    for message_id in threads.message_ids(_get(message, "In-Reply-To"))[:1]:
        if message_id not in named:
            named.append(message_id)
    sender = (summary["fromName"] or summary["from"]).strip().strip('"').lower()
    return (summary["time"], sender, summary["subject"], message_id_of(message), tuple(named))


def headers_of(message, fallback_time):
    headers = summary_of(message, fallback_time)
    for name, key in _ADDRESS_FIELDS:
        entries = addresses.parse(name, mime.raw_header(message, name))
        headers[key + "List"] = entries
        if key != "from":
            headers[key] = addresses.display(entries) or _get(message, name)
    headers["fromAddress"] = headers["fromList"][0]["address"] if headers["fromList"] else ""
    headers["messageId"] = message_id_of(message)
    # Threads are long: these are cut only where they are read, never shortened for display.
    headers["references"] = _get(message, "References", RAW_LIMIT)
    return headers


class _Budget:
    """What one fetch may still send of images and attached messages."""

    def __init__(self):
        self.images = IMAGES_LIMIT
        self.nested = NESTED_LIMIT


def _cut(text, limit, what, notices):
    if len(text) <= limit:
        return text, False
    notices.append("The %s is too long to show in full: the first %d characters are shown." % (what, limit))
    return text[:limit], True


def _attachment_row(part, numbers):
    content_type = part.get_content_type()
    return {"part": numbers.get(id(part), -1), "name": files.shown_name(mime.filename(part), content_type),
            "type": content_type, "size": mime.encoded_size(part)}


def _images(message, numbers, budget, notices):
    found = {}
    for cid, part in mime.inline_images(message).items():
        size = mime.encoded_size(part)
        if size > IMAGE_LIMIT or size > budget.images:
            notices.append("An inline image is too large to show here; it can be saved from the list.")
            continue
        budget.images -= size
        found[cid] = "data:%s;base64,%s" % (part.get_content_type(),
                                            base64.b64encode(mime.part_bytes(part)).decode("ascii"))
    return found


def _content(message, numbers, fallback_time, depth, budget):
    notices = []
    body, plain = mime.choose_body(message)
    html = text = None
    if body is not None and body.get_content_subtype() == "html":
        html = mime.part_text(body)
        text = mime.part_text(plain) if plain is not None else html_to_text(html)
    elif body is not None:
        text = mime.part_text(body)
    from_html = html is not None and plain is None
    text, truncated = _cut(body_text(text or ""), BODY_LIMIT, "text", notices)
    if html is not None:
        html, cut = _cut(html, HTML_LIMIT, "HTML", notices)
        truncated = truncated or cut
    rows = []
    nested = []
    listed = mime.attachments(message)
    for part in listed[:ATTACHMENT_ROWS]:
        rows.append(_attachment_row(part, numbers))
        inner = mime.attached_messages(part)
        if inner is None:
            continue
        if depth >= NESTED_DEPTH or budget.nested <= 0:
            notices.append("An attached message is not shown inline; it can be saved from the list.")
            continue
        budget.nested -= 1
        shown = _content(inner, numbers, None, depth + 1, budget)
        shown["part"] = numbers.get(id(part), -1)
        nested.append(shown)
    if len(listed) > ATTACHMENT_ROWS:
        notices.append("%d more attachments are not listed." % (len(listed) - ATTACHMENT_ROWS))
    defects = sum(len(part.defects) for part in message.walk())
    if defects:
        notices.insert(0, "This message is malformed; it is shown as well as it can be.")
    return {
        "headers": headers_of(message, fallback_time),
        "body": text,
        "html": html,
        "fromHtml": from_html,
        "truncated": truncated,
        "attachments": rows,
        "images": _images(message, numbers, budget, notices) if html is not None else {},
        "messages": nested,
        "notices": notices,
        "defects": defects,
    }


def _unreadable(path, fallback_time, reason):
    """What can be shown of a message the parser could not take apart: its head, and why."""
    try:
        headers = headers_of(read_head(path), fallback_time)
    except (OSError, RecursionError, ValueError):
        headers = headers_of(mime.parse_bytes(b""), fallback_time)
    return {"headers": headers, "body": "", "html": None, "fromHtml": False, "truncated": True,
            "attachments": [], "images": {}, "messages": [], "notices": [reason], "defects": 1}


def render(path, fallback_time=None):
    """The whole message. OSError when the file cannot be read."""
    with open(path, "rb") as stream:
        try:
            message = mime.parse_file(stream)
        except RecursionError:
            return _unreadable(path, fallback_time, "This message is nested too deeply to be read; "
                                                    "only its headers are shown.")
    try:
        return _content(message, mime.number_parts(message), fallback_time, 0, _Budget())
    except RecursionError:
        return _unreadable(path, fallback_time, "This message is nested too deeply to be read; "
                                                "only its headers are shown.")


def find_part(path, number):
    """(part, its safe file name) of the leaf part numbered `number` in walk() order, or (None, "")."""
    with open(path, "rb") as stream:
        message = mime.parse_file(stream)
    mime.mend(message)
    for at, part in enumerate(message.walk()):
        if at == number:
            return part, files.shown_name(mime.filename(part), part.get_content_type())
    return None, ""


# The most of a file read for its search text: the words are at the top, attachments below.
SEARCH_READ_LIMIT = 512 * 1024


# The most body text a message gives the search index.
SEARCH_BODY_LIMIT = 64 * 1024


def index_fields(path):
    """What the search index knows of a message: {sender, recipients, cc, subject, body,
    attachments (names), time (its Date, or None), attached (whether it has attachments)}."""
    with open(path, "rb") as stream:
        data = stream.read(SEARCH_READ_LIMIT)
    names = []
    text = ""
    try:
        message = mime.parse_bytes(data)
        body, plain = mime.choose_body(message)
        if body is not None:
            text = mime.part_text(plain if plain is not None else body)[:SEARCH_BODY_LIMIT * 4]
            if plain is None and body.get_content_subtype() == "html":
                text = html_to_text(text)
        names = [mime.filename(part) or "" for part in mime.attachments(message)]
    except RecursionError:
        message, text = read_head(path), ""
    sender, recipients, cc = (_get(message, name) for name in ("From", "To", "Cc"))
    return {
        "sender": sender + " " + address_tokens(sender), "recipients": recipients + " " + address_tokens(recipients),
        "cc": cc + " " + address_tokens(cc),
        "subject": _get(message, "Subject"), "body": text[:SEARCH_BODY_LIMIT],
        "attachments": " ".join(name for name in names if name), "time": _time_of(_get(message, "Date")),
        "attached": bool(names),
    }


def search_text(path):
    """Subject, addresses and body text of a message, for the search index."""
    with open(path, "rb") as stream:
        data = stream.read(SEARCH_READ_LIMIT)
    try:
        message = mime.parse_bytes(data)
        body, plain = mime.choose_body(message)
        text = ""
        if body is not None:
            text = mime.part_text(plain if plain is not None else body)
            if plain is None and body.get_content_subtype() == "html":
                text = html_to_text(text)
    except RecursionError:
        message, text = read_head(path), ""
    fields = [_get(message, name) for name in ("Subject", "From", "To", "Cc")]
    return "\n".join(fields + [text])
