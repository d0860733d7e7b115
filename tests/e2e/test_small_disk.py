"""The real program with its data on a small file system that fills up or is read-only: start-up
never discards the data directory, the Core answers on a full disk, and nothing is written
outside a usable data directory."""

import json
import os
import subprocess
from pathlib import Path

import pytest

from pavo_e2e import BUILD_DIR, Session, page

CORE = BUILD_DIR / "bin" / "Core"


class SmallDisk:
    """A tmpfs of 4 MiB mounted over a session's XDG_DATA_HOME; mounting needs root."""

    def __init__(self, session):
        if os.geteuid() != 0:
            pytest.skip("mounting a small file system needs root")
        self.path = session.home / ".local/share"
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", str(self.path)],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            pytest.skip("tmpfs cannot be mounted here: " + mounted.stderr.strip())
        self.filler = self.path / "filler"

    def fill(self):
        with open(self.filler, "ab", buffering=0) as out:
            for size in (1 << 16, 1):
                try:
                    while True:
                        out.write(b"\0" * size)
                except OSError:
                    pass

    def free(self):
        self.filler.unlink()

    def read_only(self):
        subprocess.run(["mount", "-o", "remount,ro", str(self.path)], check=True)

    def close(self):
        subprocess.run(["umount", "-l", str(self.path)], check=False)


def files_below(directory):
    return sorted(str(path.relative_to(directory)) for path in Path(directory).rglob("*") if path.is_file())


CLOSING_PAGE = page("<script>done();</script>")

# Stays until a second instance hands a mailto: address over.
HANDOVER_PAGE = page("""
<script>
pavo_cef.addSendEmailListener(function (link) { report("link", link); done(); });
pavo_cef.composerReady(true);
report("ready", true);
</script>
""")

USER_FILES = {
    "SampleMaildir/cur/1700000000.M0P1.pavo-sample:2,S": "From: a@example.org\n\nkept\n",
    "SampleMaildir/.Drafts/cur/1700000001.M1P1.pavo:2,DS": "To: b@example.org\n\nunsent draft\n",
    "Core-1.0/version.txt": "1.0",
    "ui/mail.log": "a UI log line\n",
}


def use_page(session, html):
    config = json.loads((session.home / ".pavoconfig").read_text())
    config["ui_url"] = session.write_page("step.html", html)
    (session.home / ".pavoconfig").write_text(json.dumps(config))


def test_a_first_run_on_a_full_disk_never_discards_the_data_later():
    with Session(page=CLOSING_PAGE) as session:
        disk = SmallDisk(session)
        try:
            # The first run ever, on a full disk: its record of the run cannot be written.
            disk.fill()
            assert session.wait_exit(session.start()) == 0
            record = session.data_dir / "hasrun.txt"
            assert record.exists() and record.read_text() == "", "an empty record stands for the failed one"

            disk.free()
            for name, text in USER_FILES.items():
                (session.data_dir / name).parent.mkdir(parents=True, exist_ok=True)
                (session.data_dir / name).write_text(text)

            # The next start heals the record and keeps the data.
            use_page(session, HANDOVER_PAGE)
            first = session.start()
            session.wait_for(lambda: "ready" in session.reports(), "the first instance's page")
            assert record.read_text() == "1.0.186"
            assert set(files_below(session.data_dir)) >= set(USER_FILES)

            # A second instance, even one that would count as the first run of its version (an
            # older version recorded), only hands its address over.
            record.write_text("1.0.100")
            second = session.start("mailto:someone@example.com")
            assert session.wait_exit(second) == 0
            assert session.wait_exit(first) == 0
            assert record.read_text() == "1.0.100"
            for name, text in USER_FILES.items():
                assert (session.data_dir / name).read_text() == text, name

            # A restart of this version: nothing is moved.
            record.write_text("1.0.186")
            use_page(session, CLOSING_PAGE)
            assert session.wait_exit(session.start()) == 0
            for name, text in USER_FILES.items():
                assert (session.data_dir / name).read_text() == text, name
            frame = session.read("pavo-frame.log")
            assert "First-run relocation" not in frame
            assert "Last run version unknown, this version: 1.0.186, is first run: false" in frame
        finally:
            disk.close()


# The demo Core prints as it starts; on a full disk that write fails.
PING_PAGE = page("""
<script>
const core = _pavo.createModule("core");
core.startup(function (a, b, n) {
  report("answer", [a, b, n]);
  core.disconnect();
  done();
}, function () { report("dropped", true); done(); }, "", "", false, false);
report("sent", core.sendMessage("ping", "full disk", 1));
</script>
""")


def test_the_demo_core_started_on_a_full_disk_answers_the_page():
    with Session(page=PING_PAGE, config={"core_directory": str(CORE)}) as session:
        disk = SmallDisk(session)
        try:
            data = session.prepare_data()
            # Only the page's reports live outside the full disk.
            outside = session.root / "render-out.log"
            outside.touch()
            (data / "pavo-render-out.log").symlink_to(outside)
            disk.fill()
            process = session.start()
            session.wait_done()
            assert session.wait_exit(process) == 0
            reports = session.reports()
            assert reports["sent"] is True
            assert reports["answer"] == ["pong", "full disk", 2]
            assert (data / "python-debug.log").exists()
        finally:
            disk.close()


# The mail client's first request, and a draft it cannot save.
MAIL_PAGE = page("""
<script>
const core = _pavo.createModule("core");
core.startup(function (a, b, n) {
  report(n === 1 ? "open" : "draft", [a, JSON.parse(b)]);
  if (n === 2) { core.disconnect(); done(); }
}, function () {}, "", "", false, false);
core.sendMessage("mail.open", "{}", 1);
core.sendMessage("mail.saveDraft", JSON.stringify({to: "a@example.org", subject: "s", body: "b"}), 2);
</script>
""")


def test_without_a_usable_data_directory_nothing_is_written_elsewhere():
    with Session(page=MAIL_PAGE, config={"core_directory": str(CORE)}) as session:
        disk = SmallDisk(session)
        try:
            disk.read_only()
            work = session.root / "work"
            work.mkdir()
            core_files = files_below(CORE)
            root_before = set(os.listdir("/"))
            process = session.start(cwd=work)
            # Without a data directory the page's console stays on the program's output.
            output, _ = process.communicate(timeout=60)
            assert process.returncode == 0
            reports = {}
            for line in output.decode(errors="replace").splitlines():
                if "CONSOLE LOG E2E " in line and "E2E-DONE" not in line:
                    name, value = line.split("CONSOLE LOG E2E ", 1)[1].split(" ", 1)
                    reports[name] = json.loads(value)
            name, state = reports["open"]
            assert name == "mail.open" and state["sample"] and state["path"] == str(CORE / "SampleMaildir")
            assert "read-only" in state["message"]
            name, error = reports["draft"]
            assert name == "mail.error" and "read-only" in error["error"]
            assert os.listdir(work) == []
            assert files_below(CORE) == core_files
            assert set(os.listdir("/")) == root_before
            assert os.listdir(disk.path) == []
        finally:
            disk.close()
