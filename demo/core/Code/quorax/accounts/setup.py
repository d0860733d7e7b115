"""Setting up an account: the login checked on both servers before anything is saved, each
failure said with its server and reason, and the details of a certificate that does not verify
for the person to trust or not."""
from .connect import AccountError, open_imap, open_smtp


def _close(connection, what):
    try:
        if what == "imap":
            connection.logout()
        else:
            connection.quit()
    except Exception:
        # The login worked; how the connection ends is no part of the check.
        pass


def check(account, password):
    """{"ok", "imap": {"ok", "error", "kind", "certificate"}, "smtp": {...}}: whether the account
    logs in on its IMAP and its SMTP server with the password."""
    result = {}
    for what, opener in (("imap", open_imap), ("smtp", open_smtp)):
        try:
            _close(opener(account, password), what)
            result[what] = {"ok": True, "error": "", "kind": "", "certificate": None}
        except AccountError as error:
            result[what] = {"ok": False, "error": str(error), "kind": error.kind, "certificate": error.certificate}
    result["ok"] = result["imap"]["ok"] and result["smtp"]["ok"]
    return result
