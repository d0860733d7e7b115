"""Pavo's side of the sync benchmark as a process of its own: one sync of an account, as the
account's thread runs it (TLS, login, every folder, each copy stored as the sync keeps it).

    /usr/bin/python3 bench/pavo_sync.py ACCOUNT_JSON PASSWORD MAILDIR STATE_DIRECTORY"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "demo" / "core" / "Code"))

from quorax.accounts.connect import open_imap  # noqa: E402
from quorax.accounts.imapsync import AccountSync  # noqa: E402


def main(account_file, password, root, state):
    imap = open_imap(json.loads(Path(account_file).read_text()), password)
    try:
        AccountSync(root, state).run(imap)
    finally:
        imap.logout()


if __name__ == "__main__":
    main(*sys.argv[1:])
