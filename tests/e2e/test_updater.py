"""The updater in the real pavo: "&Check For Updates..." and the daily background check against a
loopback feed server, and the newer-version dialog's "Download" and "Close Pavo and download"."""

import subprocess
import sys
from pathlib import Path

import pytest

from pavo_e2e import NO_SEAT, Session, TIME_LIMIT, page, stop, visible_windows, x11_only

# The cases drive the menus and the dialog with keys.
pytestmark = x11_only(NO_SEAT)

FEED_SERVER = Path(__file__).resolve().parents[1] / "platform" / "appcast_server.py"
DOWNLOAD_PAGE = "https://example.org/pavo/3.3.1"

WAIT_PAGE = page('<script>report("ready", true);</script>')


@pytest.fixture(scope="module")
def feeds():
    """The feed server's base address; it ends when its standard input closes."""
    server = subprocess.Popen([sys.executable, str(FEED_SERVER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True, start_new_session=True)
    line = server.stdout.readline().split()
    assert line and line[0] == "PORT", "the feed server did not start"
    yield "http://127.0.0.1:" + line[1]
    server.stdin.close()
    stop(server)


class UpdaterSession(Session):
    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.environment(), check=True, capture_output=True,
                              text=True, timeout=TIME_LIMIT).stdout

    def windows(self):
        """The program's visible windows titled "Pavo": the main window first, then dialogs."""
        return sorted(visible_windows(self.environment(), "Pavo"), key=int)

    def keys(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)

    def start_ready(self):
        process = self.start()
        self.wait_for(lambda: "ready" in self.reports(), "the page")
        self.wait_for(lambda: len(self.windows()) == 1, "the main window")
        return process

    def check_for_updates(self):
        self.keys(self.windows()[0], "alt+h", "c")

    def wait_for_dialog(self):
        self.wait_for(lambda: len(self.windows()) == 2, "the updater's dialog")
        return self.windows()[1]

    def frame_log(self):
        return self.read("pavo-frame.log")

    def record_opened_pages(self):
        """Makes a recording program the desktop's browser; returns the file it writes to."""
        record = self.root / "opened.txt"
        applications = self.home / ".local/share/applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            "Exec=/bin/sh -c 'echo \"$1\" >> %s' sh %%u\nMimeType=x-scheme-handler/https;\n" % record)
        (self.home / ".config/mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n")
        return record


@pytest.mark.parametrize("feed, logged, dialog", [
    ("/newer.xml", "A newer version is available: 3.3.1 (0.1.15), download page " + DOWNLOAD_PAGE, True),
    ("/same.xml", "Up to date: the newest version offered is 3.3.0 (0.1.14).", True),
    ("/older.xml", "Up to date: the newest version offered is 3.1.0 (0.1.2).", True),
    ("/missing.xml", "The update check failed: The update information names no version.", True),
    ("/notxml", "The update check failed: The update information is not an RSS feed.", True),
    ("/nothing-here.xml", "The update check failed: The update server answered with status 404.", True),
])
def test_check_for_updates_tells_the_truth(feeds, feed, logged, dialog):
    with UpdaterSession(page=WAIT_PAGE, config={"update_url": feeds + feed}) as session:
        session.start_ready()
        session.check_for_updates()
        session.wait_for(lambda: logged in session.frame_log(), "the check's answer")
        session.wait_for_dialog()


def test_daily_check_runs_in_the_background_and_offers_the_newer_version(feeds):
    with UpdaterSession(page=WAIT_PAGE, config={"update_url": feeds + "/newer.xml"}) as session:
        session.start_ready()
        session.wait_for(lambda: "A newer version is available: 3.3.1" in session.frame_log(),
                         "the background check", limit=TIME_LIMIT + 15)
        session.wait_for_dialog()
        # The check is remembered, so the next start does not check again the same day.
        registry = session.home / ".config/Quorax/registry"
        assert any(str(path).lower().endswith("software/quorax/pavo/updater/lastchecktime")
                   for path in registry.rglob("*"))


@pytest.mark.parametrize("key, closes", [("alt+d", False), ("alt+c", True)])
def test_newer_version_dialog_opens_the_download_page(feeds, key, closes):
    with UpdaterSession(page=WAIT_PAGE, config={"update_url": feeds + "/newer.xml"}) as session:
        opened = session.record_opened_pages()
        process = session.start_ready()
        session.check_for_updates()
        session.keys(session.wait_for_dialog(), key)
        if closes:
            assert session.wait_exit(process) == 0
            assert "Closing the program to download " + DOWNLOAD_PAGE in session.frame_log()
            assert "Stop logging." in session.frame_log()
        session.wait_for(lambda: opened.exists() and DOWNLOAD_PAGE in opened.read_text(), "the download page")
        if not closes:
            assert process.poll() is None
            assert len(session.windows()) == 1
