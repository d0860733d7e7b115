"""The account sync against a real Dovecot: the first and incremental fetches, flags both ways,
deletes and moves made on either side, a changed UIDVALIDITY, a sync cut off mid-way (the
program ending, the server stopping) resumed without loss or duplicates, and a no-op sync.
Local actions are made as Pavo makes them: the journal's entry first, then the file changed."""
import imaplib
import os
import re
import time

import pytest

from quorax.accounts import folderops, imapsync
from quorax.accounts.connect import AccountError, open_imap
from quorax.accounts.imapsync import AccountSync
from quorax.accounts.journal import Journal
from quorax.accounts.localstore import LocalFolder
from quorax.mail import drafts, folders, maildir
from conftest import USERS, account_of, wait_until
from faultproxy import FaultProxy, cut_on_command

MANY = 2000
RAW = (b"From: Sender <sender@example.test>\r\nTo: someone@example.test\r\nSubject: %s\r\n"
       b"Message-ID: <%s@example.test>\r\n\r\n%s\r\n")


def message(number, size=0):
    text = b"Message number %d." % number + b" padding" * size
    return RAW % (b"Subject %d" % number, b"m%d" % number, text)


class Local:
    """The account's local copy and a sync of it."""

    def __init__(self, servers, user, tmp_path):
        self.account = account_of(servers, user)
        self.root = tmp_path / "Maildir"
        self.state = tmp_path / "state"
        self.servers = servers
        self.user = user
        self.progress = []

    def sync(self, fault=None, **options):
        imap = open_imap(self.account, USERS[self.user])
        if fault is not None:
            fault(imap)
        try:
            sync = AccountSync(str(self.root), str(self.state),
                               lambda folder, done, total: self.progress.append((folder, done, total)), **options)
            return sync.run(imap)
        finally:
            imap.logout()

    def folder(self, relative=""):
        return LocalFolder(str(self.root), relative)

    @property
    def journal(self):
        return Journal(str(self.state))

    def find(self, subject, relative=""):
        """(base, entry, path) of the local copy with the subject."""
        folder = self.folder(relative)
        for base, entry in folder.scan().items():
            if subject_of(folder.read(entry)) == subject:
                return base, entry, os.path.join(folder.path, entry[0], entry[1])
        raise AssertionError(subject)

    def mark(self, subject, letters, relative=""):
        """Flags changed as Pavo changes them."""
        base, entry, path = self.find(subject, relative)
        old = set(entry[2])
        with self.journal.flags(relative[1:], path, "".join(set(letters) - old), "".join(old - set(letters))):
            self.folder(relative).set_letters(entry, base, letters)

    def move(self, subject, to, relative=""):
        """Moved (Delete: to Trash) as Pavo moves a message: the same name in the other folder."""
        base, entry, path = self.find(subject, relative)
        folders.create(str(self.root), to)
        with self.journal.move(relative[1:], path, to):
            folders.move(self.folder(relative).path, entry[0] + "/" + entry[1], folders.directory(str(self.root), to))

    def delete_for_good(self, subject, relative=""):
        base, entry, path = self.find(subject, relative)
        with self.journal.expunge(relative[1:], [path]):
            os.unlink(path)

    def files(self, relative=""):
        """{subject: (subdir, letters)} of the local folder."""
        found = {}
        folder = self.folder(relative)
        for base, entry in folder.scan().items():
            data = folder.read(entry)
            subject = subject_of(data) if b"Subject: " in data else base
            assert subject not in found, "%s is there twice" % subject
            found[subject] = (entry[0], entry[2])
        return found


@pytest.fixture
def local(servers, user, tmp_path):
    return Local(servers, user, tmp_path)


def test_first_sync_fetches_every_folder_with_flags_and_the_next_only_what_is_new(local, remote):
    local.servers.dovecot.deliver(local.user, [message(n, n * 50) for n in range(5)])
    server = remote(local.user)
    server.imap.select("INBOX")
    server.imap.uid("STORE", "2", "+FLAGS", "(\\Seen \\Flagged)")
    server.imap.append("Archive", "(\\Seen)", None, message(100))

    assert local.sync() == {"INBOX": 5, "Archive": 1}
    inbox = local.files()
    assert inbox["Subject 0"] == ("new", "")
    assert inbox["Subject 1"] == ("cur", "FS")
    assert local.files(".Archive") == {"Subject 100": ("cur", "S")}
    for relative in (".Sent", ".Trash", ".Drafts"):
        assert (local.root / relative / "cur").is_dir() and (local.root / relative / "maildirfolder").exists()
    # The copies are the server's bytes, untouched.
    assert sorted(local.folder().read(entry) for entry in local.folder().scan().values()) == sorted(server.bodies())
    assert ("INBOX", 5, 5) in local.progress

    local.servers.dovecot.deliver(local.user, [message(5), message(6)])
    local.progress.clear()
    assert local.sync() == {"INBOX": 2}
    assert local.progress == [("INBOX", 0, 2), ("INBOX", 2, 2)]
    assert len(local.files()) == 7
    assert local.sync() == {}
    assert list(local.root.glob("*/tmp/*")) == [] and list((local.root / "tmp").iterdir()) == []


def rename_letters(folder, subject_of, subject, letters):
    for base, entry in folder.scan().items():
        if subject_of(folder.read(entry)) == subject:
            folder.set_letters(entry, base, letters)
            return base
    raise AssertionError(subject)


def subject_of(data):
    return data.split(b"Subject: ", 1)[1].split(b"\n", 1)[0].rstrip(b"\r").decode()


def test_flags_travel_both_ways(local, remote):
    local.servers.dovecot.deliver(local.user, [message(n) for n in range(3)])
    local.sync()
    server = remote(local.user)
    # Read and flagged here; answered there; the same message changed on both sides keeps both.
    local.mark("Subject 0", "S")
    local.mark("Subject 2", "FS")
    server.imap.select("INBOX")
    server.imap.uid("STORE", "2", "+FLAGS", "(\\Answered)")
    server.imap.uid("STORE", "3", "+FLAGS", "(\\Draft)")
    local.sync()
    assert server.uids() == {1: {"\\Seen"}, 2: {"\\Answered"}, 3: {"\\Draft", "\\Flagged", "\\Seen"}}
    assert local.files() == {"Subject 0": ("cur", "S"), "Subject 1": ("cur", "R"), "Subject 2": ("cur", "DFS")}
    # Unread again here, unflagged there.
    local.mark("Subject 0", "")
    server.imap.uid("STORE", "3", "-FLAGS", "(\\Flagged)")
    local.sync()
    assert server.uids()[1] == set()
    assert local.files()["Subject 2"] == ("cur", "DS")
    assert local.journal.pending() == []


def test_a_flag_in_a_file_name_that_pavo_did_not_set_is_not_pushed(local, remote):
    local.servers.dovecot.deliver(local.user, [message(0), message(1)])
    local.sync()
    # Another program (or an old backup) renames the files: T would have expunged the message.
    rename_letters(local.folder(), subject_of, "Subject 0", "ST")
    rename_letters(local.folder(), subject_of, "Subject 1", "F")
    local.sync()
    assert remote(local.user).uids() == {1: set(), 2: set()}
    assert local.files() == {"Subject 0": ("new", ""), "Subject 1": ("new", "")}


def test_deletes_and_moves_on_either_side(local, remote):
    local.servers.dovecot.deliver(local.user, [message(n) for n in range(6)])
    local.sync()
    # Deleted for good here; read and moved to Archive here; deleted here (to Trash).
    local.delete_for_good("Subject 0")
    local.mark("Subject 1", "S")
    local.move("Subject 1", "Archive")
    local.move("Subject 2", "Trash")
    # Moved to a folder the server does not have yet: made there.
    local.move("Subject 5", "Later")
    # Deleted on the server by another client.
    server = remote(local.user)
    server.imap.select("INBOX")
    server.imap.uid("STORE", "4", "+FLAGS", "(\\Deleted)")
    server.imap.expunge()

    local.sync()
    assert sorted(server.uids()) == [5]
    assert [subject_of(body) for body in server.bodies("Archive")] == ["Subject 1"]
    assert list(server.uids("Archive").values()) == [{"\\Seen"}]
    assert [subject_of(body) for body in server.bodies("Trash")] == ["Subject 2"]
    assert [subject_of(body) for body in server.bodies("Later")] == ["Subject 5"]
    assert set(local.files()) == {"Subject 4"}
    assert set(local.files(".Archive")) == {"Subject 1"}
    assert set(local.files(".Trash")) == {"Subject 2"}
    # The moved copies became the targets' copies of the new UIDs: nothing is fetched again.
    assert local.sync() == {}
    assert set(local.files(".Archive")) == {"Subject 1"} and set(local.files(".Later")) == {"Subject 5"}
    assert local.journal.pending() == []
    # Emptying Trash removes for good what it held, and only that.
    local.delete_for_good("Subject 2", ".Trash")
    server.imap.append("Trash", None, None, message(9))
    local.sync()
    assert [subject_of(body) for body in server.bodies("Trash")] == ["Subject 9"]


def test_changes_made_offline_wait_in_the_journal_and_go_out_when_the_server_is_back(local, remote):
    local.servers.dovecot.deliver(local.user, [message(n) for n in range(3)])
    local.sync()
    local.servers.dovecot.stop()
    try:
        local.mark("Subject 0", "FS")
        local.delete_for_good("Subject 1")
        with pytest.raises(AccountError, match="cannot be reached"):
            local.sync()
        # Still readable, still changed, while the server is away.
        assert local.files() == {"Subject 0": ("cur", "FS"), "Subject 2": ("new", "")}
        assert len(local.journal.pending()) == 2
    finally:
        local.servers.dovecot.start()
    local.sync()
    server = remote(local.user)
    assert server.uids() == {1: {"\\Flagged", "\\Seen"}, 3: set()}
    assert local.journal.pending() == []


def test_a_draft_saved_here_and_saved_again_in_place_is_on_the_server_once_with_its_last_text(local, remote):
    local.sync()
    drafts = local.root / ".Drafts" / "cur"
    draft = drafts / "1800000000.M1P1Q1.host:2,DS"
    draft.write_bytes(RAW % (b"Draft", b"d1", b"First words."))
    local.sync()
    server = remote(local.user)
    assert server.bodies("Drafts") == [draft.read_bytes()]
    # Saved again as the composer saves: a new text renamed over the same name.
    written = drafts.parent / "tmp" / "again"
    written.write_bytes(RAW % (b"Draft", b"d1", b"First words, and more of them."))
    os.rename(written, draft)
    local.sync()
    assert server.bodies("Drafts") == [draft.read_bytes()]
    assert "\\Draft" in list(server.uids("Drafts").values())[0]
    assert local.sync() == {}
    assert os.listdir(drafts) == [draft.name]


def test_a_new_uidvalidity_fetches_the_folder_again_without_duplicates(local, remote):
    server = remote(local.user)
    server.imap.create("Lists")
    for number in range(3):
        server.imap.append("Lists", None, None, message(number))
    local.sync()
    assert len(local.files(".Lists")) == 3
    server.imap.delete("Lists")
    server.imap.create("Lists")
    for number in range(3, 7):
        server.imap.append("Lists", None, None, message(number))
    assert local.sync() == {"Lists": 4}
    assert set(local.files(".Lists")) == {"Subject %d" % n for n in range(3, 7)}


def test_a_sync_cut_off_between_the_copy_and_the_state_resumes_without_duplicates(local, monkeypatch):
    local.servers.dovecot.deliver(local.user, [message(n) for n in range(600)])
    from quorax.accounts import imapsync

    saves = []
    original = imapsync.StateStore.save

    def failing_save(store, state):
        # The program ends after the second batch is renamed into place, before its state is saved.
        if state["name"] == "INBOX" and len(state["uids"]) > imapsync.BATCH_MESSAGES:
            raise KeyboardInterrupt("the program ended")
        saves.append(len(state["uids"]))
        original(store, state)

    monkeypatch.setattr(imapsync.StateStore, "save", failing_save)
    with pytest.raises(KeyboardInterrupt):
        local.sync()
    monkeypatch.setattr(imapsync.StateStore, "save", original)
    # The first batch is the small one, the second a full one.
    both = imapsync.FIRST_BATCH + imapsync.BATCH_MESSAGES
    assert len(local.files()) == both
    assert local.sync() == {"INBOX": 600 - both}
    assert len(local.files()) == 600


def test_the_server_stopping_mid_sync_loses_and_duplicates_nothing(local):
    local.servers.dovecot.deliver(local.user, [message(n, 20) for n in range(MANY)])

    # Enough batches that some are still to come when the first is written (they overlap).
    def stop_after_first_batch(folder, done, total):
        if done:
            local.servers.dovecot.stop()
    imap = open_imap(local.account, USERS[local.user])
    try:
        with pytest.raises((imaplib.IMAP4.abort, OSError)):
            AccountSync(str(local.root), str(local.state), stop_after_first_batch).run(imap)
    finally:
        local.servers.dovecot.start()
    stored = len(local.files())
    assert 0 < stored < MANY
    assert local.sync() == {"INBOX": MANY - stored}
    assert len(local.files()) == MANY


@pytest.mark.parametrize("mode", ["close", "stall"])
def test_a_server_that_closes_or_stalls_mid_fetch_loses_and_duplicates_nothing(local, mode):
    local.servers.dovecot.deliver(local.user, [message(n, 40) for n in range(400)])
    proxy = FaultProxy(local.servers.dovecot.imaps_port, mode, after=150000)
    try:
        imap = open_imap(dict(local.account, imapPort=proxy.port), USERS[local.user], timeout=2)
        with pytest.raises((imaplib.IMAP4.abort, OSError)):
            AccountSync(str(local.root), str(local.state)).run(imap)
    finally:
        proxy.close()
    stored = len(local.files())
    assert stored < 400
    assert not list(local.root.glob("tmp/*"))
    assert local.sync() == {"INBOX": 400 - stored}
    assert len(local.files()) == 400


def test_an_unparsable_message_is_stored_as_it_came(local, remote):
    garbage = b"Subject: broken\r\nContent-Type: multipart/mixed; boundary=\r\n\r\n\xff\xfe--\x00 not mime\r\n"
    local.servers.dovecot.deliver(local.user, garbage)
    local.sync()
    folder = local.folder()
    assert [folder.read(entry) for entry in folder.scan().values()] == remote(local.user).bodies()


def test_a_sync_with_nothing_new_is_quick(local, remote):
    server = remote(local.user)
    for number in range(15):
        server.imap.create("Folder%d" % number)
        server.imap.append("Folder%d" % number, None, None, message(number))
    local.sync()
    started = time.monotonic()
    assert local.sync() == {}
    # Not a timing test (the benchmark measures): a no-op must not fetch or write anything.
    assert time.monotonic() - started < 5
    assert not list(local.root.rglob("tmp/*"))


def test_a_draft_being_written_waits_here_until_its_hold_ends_then_goes_once(local, remote):
    local.sync()
    drafts_dir = local.root / ".Drafts" / "cur"
    draft_id = "1800000001.M1P1Q1.host"
    draft = drafts_dir / (draft_id + ":2,DS")
    server = remote(local.user)
    for text, held, on_server in ((b"Typing.", True, []), (b"Typing, still.", False, [b"Typing, still."]),
                                  (b"Typing again.", True, [b"Typing, still."]),
                                  (b"Typing again, done.", False, [b"Typing again, done."])):
        written = drafts_dir.parent / "tmp" / draft_id
        written.write_bytes(RAW % (b"Held", b"h1", text))
        os.rename(written, draft)
        if held:
            drafts.hold_upload(draft_id)
        else:
            drafts.release_upload(draft_id)
        local.sync()
        assert [body.rsplit(b"\r\n\r\n", 1)[1].strip() for body in server.bodies("Drafts")] == on_server
    assert os.listdir(drafts_dir) == [draft.name]


def filled(local, remote):
    """An account with mail in three folders (read, flagged, a draft), synced; the server's
    inventory."""
    local.servers.dovecot.deliver(local.user, [message(n, n) for n in range(30)])
    server = remote(local.user)
    server.imap.select("INBOX")
    server.imap.uid("STORE", "1:10", "+FLAGS", "(\\Seen)")
    server.imap.uid("STORE", "5", "+FLAGS", "(\\Flagged)")
    for number in range(30, 40):
        server.imap.append("Archive", "(\\Seen)", None, message(number))
    server.imap.append("Drafts", "(\\Draft \\Seen)", None, message(40))
    local.sync()
    # A draft saved here, stored on the server by the next sync.
    drafts.save_draft(str(local.root), "ann@example.test", "Subject 41", "Written here.")
    local.sync()
    return server, server.inventory()


def local_inventory(local):
    """{relative folder: sorted [(subject, letters)]} of the local copy."""
    return {relative: sorted((subject, entry[1]) for subject, entry in local.files(relative).items())
            for relative in ("", ".Archive", ".Drafts", ".Sent", ".Trash")}


def remove_maildir(local):
    import shutil
    shutil.rmtree(local.root)


def drop_copies(local):
    # A power cut took copies the sync state already named (a disk that lied about its flush).
    for number, path in enumerate(sorted(local.root.glob("**/cur/*")) + sorted(local.root.glob("**/new/*"))):
        if number % 3 == 0:
            path.unlink()


def rename_copies(local):
    # Another program renames files: some keep the UID in the name, others do not.
    for number, path in enumerate(sorted(local.root.glob("**/cur/*")) + sorted(local.root.glob("**/new/*"))):
        base, colon, info = path.name.partition(":")
        name = ("renamed%d" % number) if number % 2 else base.replace(".pavo", ".pavo").replace(
            base.split(".")[0], "9" + base.split(".")[0])
        path.rename(path.parent / (name + colon + info))


def damage_state(local):
    for path in local.state.glob("*.json"):
        path.write_bytes(b"{not json")


def lose_state(local):
    import shutil
    shutil.rmtree(local.state)


@pytest.mark.parametrize("damage", [remove_maildir, drop_copies, rename_copies, damage_state, lose_state],
                         ids=["Maildir removed", "copies lost in a power cut", "files renamed",
                              "sync state damaged", "sync state lost"])
def test_lost_or_changed_local_state_deletes_nothing_and_doubles_nothing(local, remote, damage):
    server, before = filled(local, remote)
    local_before = local_inventory(local)
    damage(local)
    local.sync()
    # The server still has every message once, with its UID (nothing uploaded anew) and flags.
    assert server.inventory() == before
    assert local_inventory(local) == local_before
    assert local.sync() == {}
    assert server.inventory() == before


def test_renamed_copies_are_kept_not_fetched_again(local, remote):
    server, before = filled(local, remote)
    rename_copies(local)
    names = sorted(path.name for path in local.root.glob("**/cur/*"))
    assert local.sync() == {}
    assert sorted(path.name for path in local.root.glob("**/cur/*")) == names
    assert server.inventory() == before


def test_a_folder_that_cannot_be_listed_is_left_alone_and_said(local, remote, monkeypatch):
    server, before = filled(local, remote)
    inbox = str(local.root)
    listdir = os.listdir

    def refusing(path):
        if os.path.dirname(str(path)) == inbox:
            raise PermissionError(13, "Permission denied", str(path))
        return listdir(path)
    monkeypatch.setattr(os, "listdir", refusing)
    with pytest.raises(PermissionError):
        maildir.listing(inbox)
    imap = open_imap(local.account, USERS[local.user])
    try:
        sync = AccountSync(str(local.root), str(local.state))
        sync.run(imap)
    finally:
        imap.logout()
    assert set(sync.problems) == {"INBOX"}
    assert "cannot be read" in sync.problems["INBOX"] and "Permission denied" in sync.problems["INBOX"]
    assert server.inventory() == before
    monkeypatch.setattr(os, "listdir", listdir)
    assert local.sync() == {}
    assert server.inventory() == before


def test_a_power_cut_mid_sync_loses_only_copies_the_state_does_not_name(local, remote, monkeypatch):
    local.servers.dovecot.deliver(local.user, [message(n) for n in range(700)])
    before = remote(local.user).inventory(["INBOX"])
    from quorax.accounts import imapsync

    stored, flushed = [], []
    original_store, original_save = LocalFolder.store, imapsync.StateStore.save

    def store(folder, *arguments):
        base = original_store(folder, *arguments)
        stored.append(base)
        return base

    def save(states, state):
        named = {entry[0] for entry in state["uids"].values()}
        # Durable before named: the state names only copies a flush has put on the disk.
        assert named <= set(flushed), "the state names a copy that was not flushed"
        if len(named) > imapsync.BATCH_MESSAGES:
            raise KeyboardInterrupt("the power went")
        original_save(states, state)

    def flush(folder):
        flushed.extend(stored)
    monkeypatch.setattr(LocalFolder, "store", store)
    monkeypatch.setattr(LocalFolder, "flush", flush)
    monkeypatch.setattr(imapsync.StateStore, "save", save)
    with pytest.raises(KeyboardInterrupt):
        local.sync()
    monkeypatch.undo()
    # What the cut took: every copy no flush covered (and the state names none of them). The
    # state saved names the first batch, the small one.
    named = imapsync.FIRST_BATCH
    lost = [path for path in local.root.glob("*/*") if path.name.split(":")[0] not in flushed[:named]
            and path.parent.name in ("new", "cur")]
    for path in lost:
        path.unlink()
    assert local.sync() == {"INBOX": 700 - named}
    assert len(local.files()) == 700
    assert remote(local.user).inventory(["INBOX"]) == before


@pytest.mark.parametrize("delivered", [False, True], ids=["upload cut off", "answer to the upload lost"])
def test_a_draft_from_the_server_saved_again_is_replaced_never_dropped(local, remote, delivered):
    server = remote(local.user)
    server.imap.append("Drafts", "(\\Draft \\Seen)", None, RAW % (b"Plan", b"plan", b"First words."))
    local.sync()
    (base, entry), = local.folder(".Drafts").scan().items()
    drafts.save_draft(str(local.root), "ann@example.test", "Plan", "Second words.", draft_id=base)
    saved = local.folder(".Drafts").read(local.folder(".Drafts").scan()[base])

    with pytest.raises((imaplib.IMAP4.abort, OSError)):
        local.sync(fault=lambda imap: cut_on_command(imap, b"APPEND", delivered))
    # The old copy stays on the server until the new one is confirmed; the edit stays here.
    assert b"First words." in b"".join(server.bodies("Drafts"))
    assert [local.folder(".Drafts").read(entry) for entry in local.folder(".Drafts").scan().values()] == [saved]
    for _ in range(2):
        local.sync()
        assert [body.replace(b"\r\n", b"\n") for body in server.bodies("Drafts")] == [saved]
        assert [local.folder(".Drafts").read(entry) for entry in local.folder(".Drafts").scan().values()] == [saved]
    assert local.journal.pending() == []


def test_a_lost_answer_to_a_move_leaves_one_copy_on_each_side(local, remote):
    local.servers.dovecot.deliver(local.user, [message(0), message(1)])
    local.sync()
    local.move("Subject 0", "Archive")
    with pytest.raises((imaplib.IMAP4.abort, OSError)):
        local.sync(fault=lambda imap: cut_on_command(imap, b"MOVE", True))
    server = remote(local.user)
    wait_until(lambda: len(server.uids("Archive")) == 1, "the move done on the server")
    local.sync()
    local.sync()
    assert [subject_of(body) for body in server.bodies("Archive")] == ["Subject 0"]
    assert [subject_of(body) for body in server.bodies()] == ["Subject 1"]
    assert set(local.files(".Archive")) == {"Subject 0"} and set(local.files()) == {"Subject 1"}
    assert local.journal.pending() == []


def test_actions_pending_over_a_new_uidvalidity_are_done_on_the_new_uids(local, remote):
    server = remote(local.user)
    server.imap.create("Lists")
    for number in range(4):
        server.imap.append("Lists", None, None, message(number))
    local.sync()
    # Done here while the server is away; meanwhile the folder is made anew with the same mail.
    local.mark("Subject 0", "FS", ".Lists")
    local.move("Subject 1", "Archive", ".Lists")
    server.imap.delete("Lists")
    server.imap.create("Lists")
    for number in range(4):
        server.imap.append("Lists", None, None, message(number))
    assert local.sync() == {}
    assert local.journal.pending() == []
    inventory = server.inventory(["Lists", "Archive"])
    assert [(row[0], row[1]) for row in inventory["Lists"]] == [
        ("<m0@example.test>", ("\\Flagged", "\\Seen")), ("<m2@example.test>", ()), ("<m3@example.test>", ())]
    assert [row[0] for row in inventory["Archive"]] == ["<m1@example.test>"]
    assert local.files(".Lists") == {"Subject 0": ("cur", "FS"), "Subject 2": ("new", ""),
                                     "Subject 3": ("new", "")}
    assert set(local.files(".Archive")) == {"Subject 1"}
    assert local.sync() == {} and server.inventory(["Lists", "Archive"]) == inventory


def test_an_action_the_server_refuses_stays_pending_and_the_rest_goes_on(local, remote, monkeypatch):
    local.servers.dovecot.deliver(local.user, [message(0), message(1)])
    local.sync()
    local.move("Subject 0", "Archive")
    local.mark("Subject 1", "S")
    from quorax.accounts import imapsync
    real = imapsync.AccountSync.target_folder

    def refusing(sync, imap, folder_id):
        raise imapsync.SyncError("CREATE: NO [NOPERM] not allowed")
    monkeypatch.setattr(imapsync.AccountSync, "target_folder", refusing)
    imap = open_imap(local.account, USERS[local.user])
    try:
        sync = AccountSync(str(local.root), str(local.state))
        sync.run(imap)
    finally:
        imap.logout()
    assert "refused" in sync.problems["INBOX"]
    server = remote(local.user)
    assert server.uids() == {1: set(), 2: {"\\Seen"}}
    assert set(local.files(".Archive")) == {"Subject 0"}
    assert [entry["kind"] for _, entry in local.journal.pending()] == ["move"]
    monkeypatch.setattr(imapsync.AccountSync, "target_folder", real)
    local.sync()
    assert server.uids() == {2: {"\\Seen"}} and len(server.uids("Archive")) == 1
    assert set(local.files(".Archive")) == {"Subject 0"} and local.journal.pending() == []


def test_copies_are_named_by_arrival_and_the_newest_come_first(local, remote):
    server = remote(local.user)
    local.servers.dovecot.deliver(local.user, [message(n) for n in range(30)])
    server.imap.append("INBOX", None, imaplib.Time2Internaldate(1500000000), message(99))
    # The sync stops after its first batch (its third look: before INBOX, before the first batch,
    # before the second): that batch is the newest messages.
    looks = []
    local.sync(stopping=lambda: looks.append(1) or len(looks) > 2)
    subjects = set(local.files())
    assert len(subjects) == imapsync.FIRST_BATCH
    assert subjects == {"Subject 99"} | {"Subject %d" % n for n in range(30 - imapsync.FIRST_BATCH + 1, 30)}
    local.sync()
    names = [base for base in local.folder().scan()]
    assert len(names) == 31
    for base in names:
        mark = re.match(r"^(\d+)\.V\d+U(\d{10})F[0-9a-f]{8}\.pavo$", base)
        assert mark, base
    appended = next(base for base, entry in local.folder().scan().items()
                    if b"Subject 99" in local.folder().read(entry))
    # Its name starts with the server's INTERNALDATE, not the time it was fetched.
    assert appended.startswith("1500000000.")
    assert sorted(names) == sorted(names, key=lambda base: (int(base.split(".")[0]), base))


def test_folders_made_renamed_and_deleted_on_the_server_and_here(local, remote):
    server = remote(local.user)
    local.sync()
    imap = open_imap(local.account, USERS[local.user])
    try:
        sync = AccountSync(str(local.root), str(local.state))
        folderops.apply(imap, sync, str(local.root), ("create", "Work"))
        assert (local.root / ".Work" / "cur").is_dir()
        server.imap.append("Work", None, None, message(1))
        sync.run(imap)
        assert set(local.files(".Work")) == {"Subject 1"}
        folderops.apply(imap, sync, str(local.root), ("create", "Work.Reports"))
        folderops.apply(imap, sync, str(local.root), ("rename", "Work", "Projects"))
        assert not (local.root / ".Work").exists() and (local.root / ".Projects.Reports").is_dir()
        # The copy is the renamed folder's: nothing is fetched again or lost.
        assert sync.run(imap) == {}
        assert set(local.files(".Projects")) == {"Subject 1"} and server.uids("Projects")
        folderops.apply(imap, sync, str(local.root), ("delete", "Projects.Reports", "Trash"))
        assert not (local.root / ".Projects.Reports").exists()
        # A folder whose messages are still on the server is kept; moved to Trash first, it goes.
        with pytest.raises(folderops.FolderError):
            folderops.apply(imap, sync, str(local.root), ("delete", "Projects", "Trash"))
        assert server.uids("Projects") and set(local.files(".Projects")) == {"Subject 1"}
        local.move("Subject 1", "Trash", ".Projects")
        folderops.apply(imap, sync, str(local.root), ("delete", "Projects", "Trash"))
        assert not (local.root / ".Projects").exists()
        _, listed = server.imap.list()
        assert not any(b"Projects" in line for line in listed)
        assert server.uids("Trash") and set(local.files(".Trash")) == {"Subject 1"}
    finally:
        imap.logout()
