"""The demo Core: the mail and accounts services behind the demo UI (PROTOCOL.md)."""
