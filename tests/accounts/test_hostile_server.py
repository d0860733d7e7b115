"""The account sync against an IMAP server that lies (hostileimap, in this folder): literals
larger than the sizes it announced or than the largest message taken, folder names sent as
literals, lines no server should send. Nothing refused is stored, each refused message is
named, and the sync of everything else goes on."""
import imaplib

import pytest

from quorax.accounts import imapreader
from quorax.accounts.imapsync import AccountSync, Refused
from hostileimap import HostileIMAP, Message

RAW = b"From: a@example.test\r\nSubject: %s\r\n\r\nText.\r\n"


@pytest.fixture
def run(tmp_path):
    """run(server, refused, limit) syncs once over a new connection; returns the sync."""
    def run(server, refused, limit=None):
        imap = imapreader.IMAP4("127.0.0.1", server.port, timeout=30, max_message_size=limit)
        imap.login("user", "password")
        sync = AccountSync(str(tmp_path / "Maildir"), str(tmp_path / "state"), refused=refused)
        try:
            sync.run(imap)
        finally:
            imap.shutdown()
        return sync
    return run


def stored(tmp_path):
    """Subjects of every copy stored, and the largest copy's size."""
    paths = [path for path in (tmp_path / "Maildir").rglob("*")
             if path.is_file() and path.parent.name in ("new", "cur")]
    return (sorted(path.read_bytes().split(b"Subject: ")[1].split(b"\r\n")[0].decode() for path in paths),
            max((path.stat().st_size for path in paths), default=0))


def test_a_literal_larger_than_announced_is_read_past_and_not_stored(run, tmp_path):
    server = HostileIMAP({"INBOX": {1: Message(RAW % b"liar", announced=10, sent=2 * 1024 * 1024),
                                    2: Message(RAW % b"honest")}})
    refused = Refused()
    try:
        run(server, refused)
        assert stored(tmp_path) == (["honest"], len(RAW % b"honest"))
        assert refused.sentences == [
            "UID 1 in INBOX (2097152 bytes) was not fetched: larger than the 10 bytes announced"]
        # Remembered: the next sync does not fetch it again.
        fetches = len([c for c in server.commands if c[1].startswith("FETCH") and "BODY" in c[1]])
        run(server, refused)
        assert len([c for c in server.commands if c[1].startswith("FETCH") and "BODY" in c[1]]) == fetches
    finally:
        server.close()


def test_600_mb_literals_announced_as_10_bytes_are_refused_unread(run, tmp_path):
    liar = Message(RAW % b"liar", announced=10, sent=600 * 1024 * 1024)
    server = HostileIMAP({"INBOX": {1: liar, 2: liar, 3: liar, 4: Message(RAW % b"honest")}})
    refused = Refused()
    try:
        for attempt in range(3):
            # The connection is given up at each: what it would send is never read.
            with pytest.raises(imaplib.IMAP4.abort):
                run(server, refused)
            assert stored(tmp_path) == ([], 0)
        run(server, refused)
        assert stored(tmp_path) == (["honest"], len(RAW % b"honest"))
        assert {entry[2] for entry in refused.messages} == {"1", "2", "3"}
        assert server.sent_bytes < 50 * 1024 * 1024
        assert refused.sentences == ["UID %d in INBOX (629145600 bytes) was not fetched: larger than the 10 bytes "
                                     "announced" % uid for uid in (1, 2, 3)]
    finally:
        server.close()


def test_a_message_announced_larger_than_the_setting_is_not_fetched(run, tmp_path):
    big = RAW % b"big" + b"x" * 3 * 1024 * 1024
    server = HostileIMAP({"INBOX": {1: Message(big), 2: Message(RAW % b"small")}})
    try:
        sync = run(server, Refused(), limit=1024 * 1024)
        assert stored(tmp_path)[0] == ["small"]
        assert sync.refused.sentences == ["UID 1 in INBOX (%d bytes) was not fetched: larger than the largest "
                                          "message taken (1048576 bytes)" % len(big)]
        assert not any(c[1].startswith("FETCH 1,") or c[1].startswith("FETCH 1 ") for c in server.commands)
    finally:
        server.close()


def test_a_refused_literal_whose_uid_comes_later_is_found_by_fetching_one_at_a_time(run, tmp_path):
    liar = Message(RAW % b"liar", announced=10, sent=600 * 1024 * 1024)
    server = HostileIMAP({"INBOX": {1: Message(RAW % b"one"), 2: liar}})
    refused = Refused()
    # This server names no UID before the literal: the reader cannot tell which message it was.
    original = server.folders["INBOX"]
    try:
        import hostileimap
        say = hostileimap.Session.do_UID_FETCH

        def fetch_without_uid(self, arguments):
            if b"BODY" in arguments and b"," in arguments:
                self.say(b"* 2 FETCH (FLAGS () BODY[] {%d}\r\n" % original[2].sent)
                return
            say(self, arguments)
        hostileimap.Session.do_UID_FETCH = fetch_without_uid
        try:
            with pytest.raises(imaplib.IMAP4.abort):
                run(server, refused)
        finally:
            hostileimap.Session.do_UID_FETCH = say
        assert {entry[2] for entry in refused.alone} == {"1", "2"} and not refused.messages
        with pytest.raises(imaplib.IMAP4.abort):
            run(server, refused)
        assert {entry[2] for entry in refused.messages} == {"2"}
        run(server, refused)
        assert stored(tmp_path)[0] == ["one"]
    finally:
        server.close()


JUNK = [b"garbage without a star", b"* ", b"A999 OK a tag never sent", b"* LIST (\\Noselect",
        b"+ a continuation nobody asked for", b"x" * (1024 * 1024 + 10)]


def test_folder_names_as_literals_are_read_and_malformed_lines_are_skipped(run, tmp_path, capsys):
    server = HostileIMAP({"INBOX": {1: Message(RAW % b"inbox")}, 'Odd "name" \\ here': {5: Message(RAW % b"odd")},
                          "Plain": {9: Message(RAW % b"plain")}},
                         literal_names=['Odd "name" \\ here'], junk=JUNK)
    try:
        run(server, Refused())
        assert stored(tmp_path)[0] == ["inbox", "odd", "plain"]
        said = capsys.readouterr().out
        assert "IMAP: skipped a malformed line: b'garbage without a star'" in said
        assert "IMAP: skipped a line of more than 1000000 bytes." in said
        assert "IMAP: skipped a malformed line: b'A999 OK a tag never sent'" in said
    finally:
        server.close()


def test_the_reader_keeps_imaplibs_answers_for_well_formed_responses():
    assert issubclass(imapreader.IMAP4_SSL, imaplib.IMAP4_SSL)
    assert imapreader.LiteralRefused.__mro__[1] is imaplib.IMAP4.abort
