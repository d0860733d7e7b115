"""IMAP and SMTP accounts of the demo Core: settings, sync into a Maildir per account, sending."""
