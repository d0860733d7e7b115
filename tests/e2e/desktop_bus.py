"""The desktop's services on the test's session bus, each a helper process writing what reached
it as JSON lines: a notification daemon (fake_notifications.py) and a launcher listening for the
badge (launcher_entries.py)."""

import json
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


class BusHelper:
    def __init__(self, script, output, *arguments):
        self.output = Path(output)
        self.process = subprocess.Popen([sys.executable, str(HERE / script), str(self.output), *arguments],
                                        stdout=subprocess.PIPE, text=True, start_new_session=True)
        if self.process.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError(script + " did not start")

    def lines(self):
        if not self.output.exists():
            return []
        return [json.loads(line) for line in self.output.read_text().splitlines()]

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class FakeNotifications(BusHelper):
    """The notification daemon of the session bus, keeping [summary, body] of each one shown;
    with click_token it clicks each one that has a default action, handing that token over."""

    def __init__(self, output, click_token=None, capabilities=("body",)):
        super().__init__("fake_notifications.py", output, click_token or "", ",".join(capabilities))

    def shown(self):
        return self.lines()


class Launcher(BusHelper):
    """A dock showing the badge: keeps [uri, count, count-visible] of each update."""

    def __init__(self, output):
        super().__init__("launcher_entries.py", output)

    def counts(self):
        return [count for _, count, _ in self.lines()]
