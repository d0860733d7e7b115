"""Reading and organising an account's mail in the real program, against the test Dovecot: the
first sync lists messages by their dates (not their arrival), a thread of replies is one row, a
star set in Pavo is \\Flagged on the server and one set on the server shows, a folder made and
renamed in Pavo is made and renamed on the server, a message moved there (with v), one sent to
Junk (with $Junk), one deleted and undone, and Trash emptied, each as the server then holds
them; with a second account, every inbox together counts the unread mail of both. On a local
Maildir: several rows marked unread, undone with Ctrl+Z and starred, each on disk; a setting kept
in the data directory; an empty folder that says so; the developer panel only with debug on."""

import email.utils
import json
import os
import sys
from pathlib import Path

import pytest

from bundled_page import bundled_session, sample
from test_accounts import USERS, Server, settings_of, wait_report
from test_desktop import Keyring

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from mailservers import MailServers  # noqa: E402

STEP_FILE = "e2e-step.txt"


def mail(subject, year, own=None, replying=None, to="alice"):
    date = email.utils.format_datetime(email.utils.parsedate_to_datetime("Mon, 01 Jun %d 10:00:00 +0000" % year))
    lines = ["From: Carol <carol@example.test>", "To: %s@example.test" % to, "Subject: " + subject, "Date: " + date]
    if own:
        lines.append("Message-ID: <%s@example.test>" % own)
    if replying:
        lines += ["In-Reply-To: <%s@example.test>" % replying, "References: <%s@example.test>" % replying]
    return ("\r\n".join(lines) + "\r\n\r\nText of %s.\r\n" % subject).encode()


# Delivered in this order; their dates say otherwise.
ARRIVALS = [mail("Oldest", 2001), mail("Re: Plan", 2015, "r1", "plan"), mail("Newest", 2021),
            mail("Plan", 2014, "plan"), mail("Middle", 2011), mail("Star me", 2019), mail("Junk me", 2018),
            mail("Re: Plan", 2016, "r2", "r1"), mail("Move me", 2017), mail("Trash me", 2016)]
BY_DATE = ["Newest", "Star me", "Junk me", "Move me", "Trash me", "Re: Plan", "Middle", "Oldest"]

DRIVER = """
<script>
(function () {
  const S = %(settings)s;
  const $ = (id) => document.getElementById(id);
  const rows = () => Array.from(document.querySelectorAll("#mailList .mail-item:not(.mail-loading)"))
    .sort((a, b) => Number(a.getAttribute("aria-posinset")) - Number(b.getAttribute("aria-posinset")));
  const subjects = () => rows().map((item) => item.querySelector(".mail-subject").textContent);
  const row = (subject) => rows().find((item) => item.querySelector(".mail-subject").textContent === subject);
  const starred = (subject) => row(subject) && row(subject).querySelector(".mail-star").classList.contains("on");
  const until = (test) => new Promise((resolve) => {
    const timer = setInterval(() => { if (test()) { clearInterval(timer); resolve(); } }, 50);
  });
  const key = (name) => (document.activeElement || document.body).dispatchEvent(
    new KeyboardEvent("keydown", {key: name, bubbles: true, cancelable: true}));
  const dialog = () => document.querySelector("dialog.mail-dialog[open]");
  const folder = (name) => Array.from(document.querySelectorAll("#mailFolders .mail-folder"))
    .find((button) => button.querySelector(".mail-folder-name").textContent === name);
  // The test says which step comes next in a file of the data directory.
  async function go(name) {
    for (;;) {
      try {
        const text = (await (await fetch("pavo://userdata/%(step)s", {cache: "no-store"})).text()).trim();
        if (text === name || text.startsWith(name + " ")) return text.slice(name.length + 1);
      } catch (error) {
        // Not written yet.
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  function stateOf(address) {
    const item = Array.from(document.querySelectorAll(".accounts-item"))
      .find((entry) => entry.querySelector(".accounts-address").textContent.trim() === address);
    return item ? item.dataset.state : null;
  }
  function fill(settings, password) {
    const form = $("accountForm");
    for (const name of Object.keys(settings)) form.elements[name].value = settings[name];
    form.elements.password.value = password;
    $("accountSave").click();
  }
  async function open(subject) {
    await until(() => row(subject));
    row(subject).click();
    await until(() => $("mailView").querySelector("h2") && $("mailView").querySelector("h2").textContent === subject);
  }
  async function typeInDialog(text) {
    await until(dialog);
    dialog().querySelector("input").value = text;
    dialog().querySelector("button[type=submit]").click();
  }

  (async function () {
    await until(() => $("tabAccounts") && PavoMailCore.isConnected());
    $("tabAccounts").click();
    fill(S.alice, S.alicePassword);
    await until(() => stateOf(S.alice.email) === "ready");
    $("tabMail").click();
    document.querySelector(".accounts-mailbox[data-account]").click();
    await until(() => subjects().length === 8);
    report("listed", {subjects: subjects(),
                      threads: rows().map((item) => item.querySelector(".mail-thread").textContent)});

    await go("star");
    await open("Star me");
    key("s");
    await until(() => starred("Star me"));
    report("star", true);

    await go("server-star");
    await until(() => starred("Middle"));
    report("server-star", true);

    await go("folder");
    $("mailNewFolder").click();
    await typeInDialog("Projects");
    await until(() => folder("Projects"));
    report("folder", true);

    await go("rename");
    folder("Projects").click();
    await until(() => !$("mailRenameFolder").hidden);
    $("mailRenameFolder").click();
    await typeInDialog("Clients");
    await until(() => folder("Clients") && !folder("Projects"));
    report("rename", true);

    await go("move");
    folder("Inbox").click();
    await open("Move me");
    key("v");
    await until(dialog);
    dialog().querySelector("select").value = "Clients";
    dialog().querySelector("button[type=submit]").click();
    await until(() => !row("Move me"));
    report("move", $("mailStatus").textContent);

    await go("junk");
    await open("Junk me");
    Array.from($("mailView").querySelectorAll(".mail-tools button")).find((b) => b.textContent === "Junk").click();
    await until(() => !row("Junk me"));
    report("junk", true);

    await go("trash");
    await open("Trash me");
    key("Delete");
    await until(() => !row("Trash me"));
    report("trash", {undo: !$("mailUndoBar").hidden, text: $("mailUndoText").textContent});

    await go("undo");
    $("mailUndo").click();
    await until(() => row("Trash me"));
    report("undo", true);

    await go("empty");
    await open("Trash me");
    key("Delete");
    await until(() => !row("Trash me"));
    folder("Trash").click();
    await until(() => !$("mailEmptyFolder").hidden && subjects().includes("Trash me"));
    $("mailEmptyFolder").click();
    await until(dialog);
    report("confirm", {focus: document.activeElement.textContent, title: dialog().querySelector("h2").textContent});
    dialog().querySelector("button[type=submit]").click();
    await until(() => !$("mailNothing").hidden);
    report("empty", $("mailNothing").textContent);

    const expected = await go("unified");
    $("tabAccounts").click();
    $("accountNew").click();
    fill(S.bob, S.bobPassword);
    await until(() => stateOf(S.bob.email) === "ready");
    $("tabMail").click();
    const all = () => document.querySelector(".accounts-mailbox[data-view=inbox]");
    await until(all);
    all().click();
    await until(() => subjects().includes("For Bob") && all().querySelector(".mail-count").textContent === expected);
    report("unified", {count: all().querySelector(".mail-count").textContent, subjects: subjects(),
                       where: rows().map((item) => item.querySelector(".mail-where").textContent)});
    await go("end");
    done();
  })();
})();
</script>
"""


@pytest.fixture(scope="module")
def servers():
    with MailServers(USERS) as servers:
        yield servers


def uid_of(server, folder, subject):
    server.imap.select(folder)
    _, data = server.imap.uid("SEARCH", "HEADER", "Subject", subject)
    return data[0].split()[0].decode() if data and data[0] else None


def flags_of(server, folder, subject):
    return [flags for flags, message in server.messages(folder) if message["Subject"] == subject]


def unseen(server, folder="INBOX"):
    _, data = server.imap.status(folder, "(UNSEEN)")
    return int(data[0].decode().rsplit("UNSEEN ", 1)[1].rstrip(")"))


def folders(server):
    _, lines = server.imap.list('""', "*")
    return {line.decode().rsplit(' "/" ', 1)[1].strip('"') for line in lines}


def test_reading_and_organising_an_account_in_the_real_program(servers):
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    servers.dovecot.deliver("alice", ARRIVALS)
    servers.dovecot.deliver("bob", [mail("For Bob", 2020, to="bob")])
    driver = DRIVER % {"step": STEP_FILE, "settings": json.dumps({
        "alice": settings_of(servers, "alice"), "alicePassword": USERS["alice"],
        "bob": settings_of(servers, "bob"), "bobPassword": USERS["bob"]})}
    with bundled_session(driver) as session:
        Keyring(session)
        data = session.prepare_data()

        def step(name, argument=None):
            (data / STEP_FILE).write_text(name if argument is None else "%s %s" % (name, argument))
            return wait_report(session, name)

        session.start()
        alice = Server(servers, "alice")
        try:
            listed = wait_report(session, "listed")
            # By date, newest first, not in the order they came; the three of the thread are one row.
            assert listed["subjects"] == BY_DATE, listed
            assert listed["threads"][BY_DATE.index("Re: Plan")] == "3"
            session.screenshot("organise-listed")

            step("star")
            session.wait_for(lambda: any("\\Flagged" in flags for flags in flags_of(alice, "INBOX", "Star me")),
                             "the star on the server")
            alice.imap.select("INBOX")
            alice.imap.uid("STORE", uid_of(alice, "INBOX", "Middle"), "+FLAGS", "(\\Flagged)")
            step("server-star")

            step("folder")
            session.wait_for(lambda: "Projects" in folders(alice), "the folder made on the server")
            step("rename")
            session.wait_for(lambda: "Clients" in folders(alice) and "Projects" not in folders(alice),
                             "the folder renamed on the server")

            moved = step("move")
            assert "Moved to Clients." in moved, moved
            session.wait_for(lambda: alice.subjects("Clients") == ["Move me"], "the move on the server")
            assert "Move me" not in alice.subjects("INBOX")

            step("junk")
            session.wait_for(lambda: alice.subjects("Junk") == ["Junk me"], "the message in Junk on the server")
            assert "$Junk" in flags_of(alice, "Junk", "Junk me")[0]

            trashed = step("trash")
            assert trashed == {"undo": True, "text": "Moved to Trash."}, trashed
            session.wait_for(lambda: alice.subjects("Trash") == ["Trash me"], "the message in Trash on the server")
            session.screenshot("organise-undo")
            step("undo")
            session.wait_for(lambda: "Trash me" in alice.subjects("INBOX") and alice.subjects("Trash") == [],
                             "the message back in INBOX on the server")

            (data / STEP_FILE).write_text("empty")
            confirm = wait_report(session, "confirm")
            # Cancel is the default: the focus is on it.
            assert confirm == {"focus": "Cancel", "title": "Empty Trash?"}, confirm
            assert wait_report(session, "empty") == "No messages"
            session.wait_for(lambda: alice.subjects("Trash") == [] and "Trash me" not in alice.subjects("INBOX"),
                             "Trash emptied on the server")

            bob = Server(servers, "bob")
            try:
                expected = unseen(alice) + unseen(bob)
            finally:
                bob.close()
            unified = step("unified", expected)
            assert unified["count"] == str(expected)
            assert "For Bob" in unified["subjects"] and "Newest" in unified["subjects"]
            assert any(where.startswith("Bob") for where in unified["where"]), unified
            session.screenshot("organise-all-inboxes")
            (data / STEP_FILE).write_text("end")
            session.wait_done()
        except BaseException:
            print(session.read("python-debug.log")[-6000:])
            print(session.reports())
            raise
        finally:
            alice.close()


LOCAL_DRIVER = """
<script>
(function () {
  const $ = (id) => document.getElementById(id);
  const rows = () => Array.from(document.querySelectorAll("#mailList .mail-item:not(.mail-loading)"))
    .sort((a, b) => Number(a.getAttribute("aria-posinset")) - Number(b.getAttribute("aria-posinset")));
  const until = (test) => new Promise((resolve) => {
    const timer = setInterval(() => { if (test()) { clearInterval(timer); resolve(); } }, 50);
  });
  const key = (name, extra) => (document.activeElement || document.body).dispatchEvent(
    new KeyboardEvent("keydown", Object.assign({key: name, bubbles: true, cancelable: true}, extra)));
  async function go(name) {
    for (;;) {
      try {
        const text = (await (await fetch("pavo://userdata/%(step)s", {cache: "no-store"})).text()).trim();
        if (text === name) return;
      } catch (error) {
        // Not written yet.
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const unread = () => rows().slice(0, 3).map((item) => item.classList.contains("unread"));
  (async function () {
    await until(() => rows().length === 12);
    report("shell", {hidden: $("tabShell").hidden});
    rows()[0].click();
    rows()[2].dispatchEvent(new MouseEvent("click", {bubbles: true, shiftKey: true}));
    await until(() => $("mailSelection").textContent === "3 selected");
    key("u");
    await until(() => unread().every((state) => state));
    report("unread", {notice: $("mailUndoText").textContent, fourth: rows()[3].classList.contains("unread")});
    await go("undo");
    key("z", {ctrlKey: true});
    await until(() => unread().every((state) => !state));
    report("undo", true);
    await go("star");
    key("s");
    await until(() => rows().slice(0, 3).every((item) => item.querySelector(".mail-star.on")));
    report("star", true);
    await go("flagged");
    document.querySelector("#mailFolders [data-view=flagged]").click();
    await until(() => rows().length === 3);
    report("flagged", rows().map((item) => item.querySelector(".mail-where").textContent));
    await go("drag");
    document.querySelector("#mailFolders [data-folder='']").click();
    await until(() => rows().length === 12 && !rows()[3].classList.contains("mail-loading"));
    const dragged = rows()[3].querySelector(".mail-subject").textContent;
    const carried = new DataTransfer();
    const archive = document.querySelector("#mailFolders [data-folder=Archive]");
    rows()[3].dispatchEvent(new DragEvent("dragstart", {bubbles: true, dataTransfer: carried}));
    archive.dispatchEvent(new DragEvent("dragover", {bubbles: true, cancelable: true, dataTransfer: carried}));
    archive.dispatchEvent(new DragEvent("drop", {bubbles: true, cancelable: true, dataTransfer: carried}));
    await until(() => rows().length === 11);
    report("drag", {dragged: dragged, status: $("mailStatus").textContent});
    await go("settings");
    $("tabSettings").click();
    $("settingsForm").elements.conversations.click();
    await until(() => $("settingsResult").textContent === "Saved.");
    $("tabMail").click();
    document.querySelector("#mailFolders [data-folder=Drafts]").click();
    await until(() => !$("mailNothing").hidden);
    report("empty", {text: $("mailNothing").textContent, rows: rows().length});
    await go("quit");
    key("q", {ctrlKey: true});
  })();
})();
</script>
"""


def test_several_rows_marked_undone_and_starred_and_a_setting_kept():
    with bundled_session(LOCAL_DRIVER % {"step": STEP_FILE}) as session:
        maildir = session.home / "Maildir"
        sample.make_maildir(str(maildir), 12, seen_every=1)
        data = session.prepare_data()

        def step(name):
            (data / STEP_FILE).write_text(name)
            return wait_report(session, name)

        def letters():
            """The flag letters of the three newest messages' files."""
            found = {}
            for path in (maildir / "cur").iterdir():
                base, _, info = path.name.partition(":2,")
                found[base] = info
            return [found[sample.unique_name(i)] for i in (11, 10, 9)]

        session.start()
        # The configuration's debug switch is on in these sessions: the developer panel's tab shows.
        assert wait_report(session, "shell") == {"hidden": False}
        marked = wait_report(session, "unread")
        assert marked == {"notice": "Marked 3 messages unread.", "fourth": False}, marked
        session.wait_for(lambda: letters() == ["", "", ""], "the three files marked unread")
        step("undo")
        session.wait_for(lambda: letters() == ["S", "S", "S"], "the three files read again")
        step("star")
        session.wait_for(lambda: letters() == ["FS", "FS", "FS"], "the three files flagged")
        # Flagged: every folder's starred messages, each saying where it is.
        assert step("flagged") == ["Inbox", "Inbox", "Inbox"]
        # A row dragged onto a folder moves there.
        dragged = step("drag")
        assert dragged["status"] == "Moved to Archive.", dragged
        moved = list((maildir / ".Archive" / "cur").iterdir())
        assert len(moved) == 1 and sample.unique_name(8) in moved[0].name
        (data / STEP_FILE).write_text("settings")
        empty = wait_report(session, "empty")
        assert empty == {"text": "No messages", "rows": 0}
        assert json.loads((data / "settings.json").read_text())["conversations"] is False
        # Ctrl+Q quits Pavo.
        (data / STEP_FILE).write_text("quit")
        assert session.wait_exit(session.processes[0]) == 0


def test_the_developer_panel_is_hidden_without_the_debug_switch():
    # Without debug the page's console is not collected: its tabs are read in the accessibility tree.
    from test_accessibility import page_find
    from test_window import Desktop
    with bundled_session("") as session:
        config = json.loads((session.home / ".pavoconfig").read_text())
        (session.home / ".pavoconfig").write_text(json.dumps(dict(config, debug=False)))
        session.start()
        desktop = Desktop(session)
        tabs = lambda: [tab.get_name() for tab in page_find(desktop, "page tab")]  # noqa: E731
        session.wait_for(lambda: "Accounts" in tabs(), "the page's tabs")
        assert tabs() == ["Mail", "Settings", "Accounts"]
