"""A message's structure as the email package sees it: which part is the body
(`get_body`), which are attachments (`iter_attachments`), which are messages of their own
(message/rfc822), after mending the faults real mail has.

Messages are parsed with EmailMessage parts under the compat32 policy: the structure calls are
the same, and the parse is ten times faster than the default policy's on messages of thousands
of parts; headers that are shown go through the header registry (addresses.py) instead.

Parts are named by their position in `walk()` order of the outermost message, which a parse of
the same file gives again: the Core finds an attachment by that number when it is opened.
"""
import email
from email import policy
from email.message import EmailMessage

from .text import decode_bytes, header_text

PREFERENCE = ("html", "plain")


class Part(EmailMessage):
    def is_attachment(self):
        # EmailMessage's own reads a header object, which compat32 does not make.
        return self.get_content_disposition() == "attachment"


def parse_bytes(data):
    return email.message_from_bytes(data, _class=Part, policy=policy.compat32)


def parse_file(stream):
    return email.message_from_binary_file(stream, _class=Part, policy=policy.compat32)


def raw_header(message, name):
    """A header's value as it stands in the file (8-bit bytes kept as surrogates), or None."""
    name = name.lower()
    for key, value in message.raw_items():
        if key.lower() == name:
            return value
    return None


def number_parts(message):
    """{id(part): its number in walk() order}; walk() descends into attached messages too."""
    return {id(part): number for number, part in enumerate(message.walk())}


def _disposition(part):
    try:
        return part.get_content_disposition()
    except Exception:
        return None


def filename(part):
    try:
        return header_text(part.get_filename() or part.get_param("name") or "")
    except Exception:
        return ""


def own_parts(message):
    """The message and its parts, not the parts of messages attached to it."""
    stack = [message]
    while stack:
        part = stack.pop()
        yield part
        if part.get_content_maintype() == "multipart" and part.is_multipart():
            stack.extend(reversed(part.get_payload()))


def _set_disposition(part, kind):
    parameters = str(part["Content-Disposition"]).partition(";")[2]
    part.replace_header("Content-Disposition", kind + (";" + parameters if parameters else ""))


def mend(message):
    """Fixes, in place, what would make get_body choose wrongly. Returns the inline text parts
    that were made attachments because they carry a file name, so that a message with no other
    body can take them back."""
    named_inline = []
    for part in own_parts(message):
        maintype = part.get_content_maintype()
        if maintype == "multipart" and not isinstance(part.get_payload(), list):
            # A multipart without a usable boundary: its content is one text, not a missing part.
            part.set_type("text/plain")
        elif (maintype == "text" and part is not message and _disposition(part) == "inline"
              and filename(part)):
            # "inline; filename=notes.txt" is a file shown in place, not the message's text.
            _set_disposition(part, "attachment")
            named_inline.append(part)
    return named_inline


def _parents(message):
    parents = {}
    for part in message.walk():
        if part.is_multipart():
            for child in part.get_payload():
                parents[id(child)] = part
    return parents


def _first_text_leaf(message):
    """The first inline text part of a message that get_body found nothing in (text/enriched,
    say), outside attached messages."""
    stack = [message]
    while stack:
        part = stack.pop()
        maintype = part.get_content_maintype()
        if maintype == "multipart" and part.is_multipart():
            stack.extend(reversed(part.get_payload()))
        elif maintype == "text" and _disposition(part) != "attachment":
            return part
    return None


def choose_body(message):
    """(body part or None, plain alternative of an HTML body or None)."""
    named_inline = mend(message)
    body = message.get_body(preferencelist=PREFERENCE)
    if body is None and named_inline:
        for part in named_inline:
            _set_disposition(part, "inline")
        body = message.get_body(preferencelist=PREFERENCE)
    if body is None:
        body = _first_text_leaf(message)
    plain = None
    if body is not None and body.get_content_subtype() == "html":
        parents = _parents(message)
        parent = parents.get(id(body))
        if parent is not None and parent.get_content_subtype() == "related":
            parent = parents.get(id(parent))
        if parent is not None and parent.get_content_subtype() == "alternative":
            plain = next((part for part in parent.get_payload() if part.get_content_type() == "text/plain"
                          and not part.is_attachment()), None)
    return body, plain


def attachments(message):
    """The parts iter_attachments yields, with a multipart among them opened up into its own
    parts (a forwarded folder of files is its files)."""
    found = []
    for part in message.iter_attachments():
        if part.get_content_maintype() == "multipart" and part.is_multipart():
            found.extend(attachments(part) if part.get_content_subtype() != "alternative"
                         else part.get_payload())
        else:
            found.append(part)
    return found


def attached_messages(part):
    """The message of a message/rfc822 part, or None."""
    if part.get_content_type() != "message/rfc822" or not part.is_multipart():
        return None
    payload = part.get_payload()
    return payload[0] if payload else None


def inline_images(message):
    """{Content-ID without <>: part} of the images a HTML body may show, outside attached messages."""
    images = {}
    stack = [message]
    while stack:
        part = stack.pop()
        if part.get_content_maintype() == "multipart" and part.is_multipart():
            stack.extend(part.get_payload())
        elif part.get_content_maintype() == "image" and part["Content-ID"]:
            images.setdefault(str(part["Content-ID"]).strip().strip("<>"), part)
    return images


def part_bytes(part):
    """The decoded content of a leaf part (bytes, never None)."""
    try:
        data = part.get_payload(decode=True)
    except Exception:
        data = None
    if data is None:
        payload = part.get_payload()
        if isinstance(payload, list):
            return b"".join(sub.as_bytes() for sub in payload)
        data = payload.encode("utf-8", "surrogateescape") if isinstance(payload, str) else b""
    return data


def part_text(part):
    return decode_bytes(part_bytes(part), part.get_content_charset())


def encoded_size(part):
    """The decoded size of a leaf part, counted without decoding when the part is large."""
    payload = part.get_payload()
    if isinstance(payload, list):
        return sum(len(sub.as_bytes()) for sub in payload)
    if not isinstance(payload, str):
        return 0
    if str(part.get("Content-Transfer-Encoding", "")).strip().lower() == "base64" and len(payload) > 65536:
        signs = len(payload) - sum(payload.count(space) for space in ("\n", "\r", " ", "\t"))
        return max(0, signs * 3 // 4 - payload[-4:].count("="))
    return len(part_bytes(part))
