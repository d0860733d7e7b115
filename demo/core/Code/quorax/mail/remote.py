"""Senders whose mail may load remote images and styles, kept in the data directory."""
import json
import os

from .. import private
from ..accounts import atomic

FILE = "remote-content-senders.json"


def address_key(address):
    """An address as addresses compare: the local part exactly, the domain case-insensitively."""
    local, at, domain = str(address).strip().rpartition("@")
    return local + at + domain.lower() if at else str(address).strip()


def sole_sender(from_list, sender_list):
    """The one address a mail is from, or None when it names several, none, or a Sender that
    differs from its From (each is someone to ask about, not a sender remembered)."""
    if len(from_list) != 1 or not from_list[0]["address"]:
        return None
    address = address_key(from_list[0]["address"])
    if len(sender_list) > 1 or sender_list and address_key(sender_list[0]["address"]) != address:
        return None
    return address


class RemoteSenders:
    def __init__(self, data_directory):
        # Without a data directory nothing is remembered (a relative path is the working directory's).
        self.path = os.path.join(data_directory, FILE) if data_directory else None
        self.senders = None if self.path else set()

    def _load(self):
        if self.senders is None:
            try:
                with open(self.path, encoding="utf-8") as stream:
                    listed = json.load(stream).get("senders", [])
                self.senders = {address_key(address) for address in listed}
            except (OSError, ValueError, AttributeError):
                self.senders = set()
        return self.senders

    def allowed(self, from_list, sender_list=()):
        """Whether the mail's one sender is remembered (see sole_sender)."""
        address = sole_sender(from_list, list(sender_list))
        return address is not None and address in self._load()

    def allow(self, address):
        senders = self._load()
        senders.add(address_key(address))
        private.makedirs(os.path.dirname(self.path))
        atomic.write_bytes(self.path, json.dumps({"senders": sorted(senders)}, indent=1).encode("utf-8"))
