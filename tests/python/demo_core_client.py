"""The demo Core's mail service driven through its protocol, as the tests of its requests use it."""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from quorax.dispatcher import Dispatcher  # noqa: E402
from quorax.mail.service import MailService  # noqa: E402


class Client:
    """A dispatcher on a Maildir, with the pushes it made."""

    def __init__(self, maildir, data_dir, core_dir="/nonexistent"):
        self.pushed = []
        self.dispatcher = Dispatcher(MailService(str(maildir), str(data_dir), str(core_dir),
                                                 lambda name, result: self.pushed.append((name, result))))

    def ask(self, name, request=None):
        answer, result = self.dispatcher.answer(name, json.dumps(request if request is not None else {}))
        return answer, json.loads(result.decode("utf-8"))

    def ok(self, name, request=None):
        answer, result = self.ask(name, request)
        assert answer == name, result
        return result

    def tick(self):
        return self.dispatcher.tick()
