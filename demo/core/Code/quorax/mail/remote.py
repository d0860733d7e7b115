"""Senders whose mail may load remote images and styles, kept in the data directory."""
import json
import os

FILE = "remote-content-senders.json"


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
                self.senders = {str(address).lower() for address in listed}
            except (OSError, ValueError, AttributeError):
                self.senders = set()
        return self.senders

    def allowed(self, address):
        return bool(address) and address.lower() in self._load()

    def allow(self, address):
        senders = self._load()
        senders.add(address.lower())
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        temporary = self.path + ".new"
        with open(temporary, "w", encoding="utf-8") as stream:
            json.dump({"senders": sorted(senders)}, stream, indent=1)
        os.replace(temporary, self.path)
