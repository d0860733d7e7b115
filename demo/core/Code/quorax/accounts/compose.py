"""Messages to send, built by the email package: From of the identity chosen, Date, Message-ID,
MIME for non-ASCII text and attachments, In-Reply-To and References for replies; Bcc recipients
get the message, and no header names them."""
import base64
import binascii
import email
import email.utils
import re
from email.headerregistry import Address
from email.message import EmailMessage
from email.policy import SMTP

HEADER_LIMIT = 998
MESSAGE_ID = re.compile(r"<[^<>\s]{1,900}>")
ATTACHMENT_LIMIT = 25 * 1024 * 1024


class ComposeError(ValueError):
    pass


def _one_line(text):
    """Header text from outside: line breaks would start new headers."""
    return " ".join(str(text).split())[:HEADER_LIMIT]


def recipients(text):
    """The addresses of a To or Cc text; raises ComposeError for one that is not an address."""
    found = []
    for name, address in email.utils.getaddresses([_one_line(text)]):
        if not address:
            continue
        if "@" not in address or any(c.isspace() for c in address):
            raise ComposeError("%s is not an e-mail address." % address)
        found.append((name, address))
    return found


def _addresses(pairs):
    return [Address(display_name=name, addr_spec=address) for name, address in pairs]


def identity(account, address=""):
    """The identity a message goes from: the one of the account's identities with that address
    (the account's own when none has it). Its name is the person's, never the account's label."""
    own = {"name": account.get("fullName", ""), "email": account["email"], "signature": account.get("signature", "")}
    wanted = email.utils.parseaddr(_one_line(address))[1].lower()
    for candidate in [own] + list(account.get("identities") or []):
        if wanted and candidate.get("email", "").lower() == wanted:
            return candidate
    return own


def _addressed(account, message, to, cc, fields):
    """Sets the headers of a message to send: From, To, Cc, Date, Message-ID, the thread. No
    header names the Bcc recipients."""
    sender = identity(account, fields.get("identity") or str(message.get("From", "")))
    for name in ("From", "To", "Cc", "Bcc", "Date", "Message-ID", "In-Reply-To", "References", "X-Mailer"):
        del message[name]
    try:
        message["From"] = Address(display_name=_one_line(sender.get("name", "")), addr_spec=sender["email"])
        if to:
            message["To"] = _addresses(to)
        if cc:
            message["Cc"] = _addresses(cc)
    except (ValueError, IndexError) as error:
        raise ComposeError("An address cannot be used: %s." % error) from None
    message["Date"] = email.utils.formatdate(localtime=True)
    domain = sender["email"].rpartition("@")[2] or None
    message["Message-ID"] = email.utils.make_msgid(domain=domain)
    parent = MESSAGE_ID.findall(str(fields.get("inReplyTo", "")))
    if parent:
        message["In-Reply-To"] = parent[0]
        chain = [found for found in MESSAGE_ID.findall(str(fields.get("references", ""))) if found != parent[0]]
        message["References"] = " ".join(chain[-20:] + [parent[0]])
    message["X-Mailer"] = "Pavo"


def _check_recipients(to, cc, bcc):
    if not (to or cc or bcc):
        raise ComposeError("The message has no recipient.")
    return [address for _, address in to + cc + bcc]


def build(account, fields):
    """(message, every recipient's address) from the composer's fields: to, cc, bcc, subject,
    body, inReplyTo, references, attachments [{name, type, data (base64)}]."""
    to, cc, bcc = (recipients(fields.get(name, "")) for name in ("to", "cc", "bcc"))
    addresses = _check_recipients(to, cc, bcc)
    message = EmailMessage(policy=SMTP)
    _addressed(account, message, to, cc, fields)
    message["Subject"] = _one_line(fields.get("subject", ""))
    message.set_content(str(fields.get("body", "")))
    for attachment in fields.get("attachments") or []:
        if not isinstance(attachment, dict):
            raise ComposeError("An attachment is not described right.")
        try:
            data = base64.b64decode(str(attachment.get("data", "")), validate=True)
        except (binascii.Error, ValueError):
            raise ComposeError("An attachment's data is not base64.") from None
        if len(data) > ATTACHMENT_LIMIT:
            raise ComposeError("An attachment is larger than 25 MB.")
        maintype, _, subtype = str(attachment.get("type") or "application/octet-stream").partition("/")
        if not re.fullmatch(r"[\w.+-]+", maintype) or not re.fullmatch(r"[\w.+-]+", subtype or "x"):
            maintype, subtype = "application", "octet-stream"
        name = _one_line(attachment.get("name", "")).replace("/", "_") or "attachment"
        message.add_attachment(data, maintype=maintype, subtype=subtype or "octet-stream", filename=name)
    return message, addresses


def from_draft(account, data, fields):
    """(message, every recipient's address) from a draft the composer saved: its recipients,
    subject, text and attachments as saved, with the headers of a message sent now."""
    message = email.message_from_bytes(data, _class=EmailMessage, policy=SMTP)
    to, cc, bcc = (recipients(str(message.get(name, ""))) for name in ("To", "Cc", "Bcc"))
    addresses = _check_recipients(to, cc, bcc)
    _addressed(account, message, to, cc, fields)
    return message, addresses
