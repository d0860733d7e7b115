"""Saving a composed message as a draft in the Maildir's Drafts folder (no sending)."""
import email.utils
import mailbox
import os
from email.message import EmailMessage

FOLDER = "Drafts"
# Header texts longer than this are cut: a mailto link is outside input.
HEADER_LIMIT = 998


def _one_line(text):
    """A header value from outside input: line breaks would start new headers, so they go."""
    return " ".join(str(text).split())[:HEADER_LIMIT]


def save_draft(root, to, subject, body, cc=""):
    """Stores the draft in root's ".Drafts" folder (Maildir++), created when missing, and
    returns its path below root."""
    message = EmailMessage()
    for name, value in (("To", to), ("Cc", cc), ("Subject", subject)):
        value = _one_line(value)
        if value:
            message[name] = value
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain="pavo.invalid")
    message["X-Mailer"] = "Pavo demo"
    message.set_content(str(body))
    box = mailbox.Maildir(root, factory=None, create=False)
    try:
        folder = box.get_folder(FOLDER)
    except mailbox.NoSuchMailboxError:
        folder = box.add_folder(FOLDER)
    draft = mailbox.MaildirMessage(message)
    draft.set_subdir("cur")
    draft.set_flags("DS")
    key = folder.add(draft)
    directory = os.path.join(root, "." + FOLDER, "cur")
    name = next(name for name in os.listdir(directory) if name.split(":", 1)[0] == key)
    return "." + FOLDER + "/cur/" + name
