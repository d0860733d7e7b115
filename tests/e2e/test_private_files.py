"""Pavo's files are the user's alone in the real program: under a umask that leaves new files
readable by others, a data directory as an earlier version left it (folders 0755, settings, sync
state, mail copies and logs 0644) is private once the program and its Core have started, and so
is everything they write."""

import os
import stat

from bundled_page import bundled_session, sample

DRIVER = """
<script>
const timer = setInterval(function () {
  const status = document.getElementById("mailStatus").textContent;
  if (/^Core ready/.test(status)) { clearInterval(timer); report("ready", status); }
}, 50);
</script>
"""


def opened_to_others(root):
    found = {}
    for directory, folders, names in os.walk(root):
        for path in [directory] + [os.path.join(directory, name) for name in names]:
            mode = os.lstat(path).st_mode
            if not stat.S_ISLNK(mode) and mode & 0o077:
                found[os.path.relpath(path, root)] = oct(stat.S_IMODE(mode))
    return found


def test_an_open_data_directory_from_an_earlier_version_is_made_private():
    old = os.umask(0o022)
    try:
        with bundled_session(DRIVER) as session:
            sample.make_maildir(str(session.home / "Maildir"), 2)
            data = session.prepare_data()
            product = data.parent.parent
            (data / "Accounts" / "a1" / "Maildir" / "cur").mkdir(parents=True)
            (data / "Accounts" / "a1" / "state").mkdir()
            (data / "Accounts" / "accounts.json").write_text("[]")
            (data / "Accounts" / "a1" / "state" / "INBOX.json").write_text("{}")
            (data / "Accounts" / "a1" / "Maildir" / "cur" / "1.x:2,S").write_text("Subject: old\n\nmail\n")
            (data / "python-debug.log").write_text("old\n")
            (data / "pavo-frame.log").write_text("old\n")
            for path in (product, product / "Pavo", data):
                path.chmod(0o755)
            assert len(opened_to_others(product)) > 8
            session.start()
            session.wait_for(lambda: "ready" in session.reports(), "the Core")
            # The engine makes its cache and website data with its own modes: they are private
            # through the folder above them, which only the user may enter.
            assert stat.S_IMODE(product.stat().st_mode) == stat.S_IMODE((product / "Pavo").stat().st_mode) == 0o700
            assert opened_to_others(data) == {}
            assert (data / "python-debug.log").exists() and (data / "pavo-render-out.log").exists()
    finally:
        os.umask(old)
