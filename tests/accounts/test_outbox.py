"""The Outbox through the demo Core's requests, against the real Dovecot and Postfix: a draft
sent waits there for the time to undo it, Undo gives the draft back unsent, a send the server
refuses stays with its reason and goes on Retry (once), a draft sent while the account has no
password waits visibly and goes once it has one, Edit and Delete take a message out, and a
message a program that ended left waiting goes at the next start."""
import json
import time

import pytest

from conftest import USERS, Remote, account_of, wait_until
from quorax.accounts.outbox import Outbox
from test_service import Core, opened_account


@pytest.fixture
def core(tmp_path):
    core = Core(tmp_path)
    yield core
    core.dispatcher.stop()


def outbox(core):
    return core.ok("accounts.outbox")["messages"]


def draft_to(core, servers, recipient, subject):
    return core.ok("mail.saveDraft", {"to": servers.dovecot.address(recipient), "subject": subject,
                                      "body": "Once only."})["id"]


def sent_push(core, token):
    return core.outbox.wait(lambda name, result: name == "accounts.sent" and result["token"] == token, "sent")


def delivered(servers, user, subject):
    inbox = Remote(servers, user)
    try:
        return [body for body in inbox.bodies() if b"Subject: " + subject.encode() in body]
    finally:
        inbox.close()


def test_the_undo_time_is_a_setting_kept_in_the_data_directory(core):
    assert core.ok("accounts.sendSettings") == {"undoSeconds": 5}
    assert core.ok("accounts.sendSettings", {"undoSeconds": 12}) == {"undoSeconds": 12}
    for wrong in (-1, 31, "5", True, 2.5):
        assert "undoSeconds must be" in core.error("accounts.sendSettings", {"undoSeconds": wrong})
    assert json.loads((core.data / "Accounts" / "sending.json").read_text()) == {"undoSeconds": 12}
    assert core.ok("accounts.sendSettings") == {"undoSeconds": 12}


def test_a_send_undone_in_time_is_never_sent_and_its_draft_opens_again(servers, fresh_user, core):
    user, recipient = fresh_user(), fresh_user()
    account = opened_account(servers, core, user)
    core.ok("accounts.sendSettings", {"undoSeconds": 30})
    draft = draft_to(core, servers, recipient, "Second thoughts")
    queued = core.ok("accounts.send", {"account": account["id"], "draft": draft})
    assert queued["id"] == draft and queued["undoSeconds"] == 30 and "needs" not in queued
    listed, = outbox(core)
    assert (listed["state"], listed["subject"], listed["id"]) == ("waiting", "Second thoughts", draft)
    assert listed["sendAt"] == pytest.approx(time.time() + 30, abs=5)
    undone = core.ok("accounts.undoSend", {"account": account["id"], "id": draft})
    assert undone["composer"]["subject"] == "Second thoughts" and undone["composer"]["draft"] == draft
    assert sent_push(core, queued["token"])["kind"] == "undone"
    assert outbox(core) == []
    assert "too late to undo" in core.error("accounts.undoSend", {"account": account["id"], "id": draft})
    # Sent after all, at once this time: it goes, once, and its draft with it.
    core.ok("accounts.sendSettings", {"undoSeconds": 0})
    token = core.ok("accounts.send", {"account": account["id"], "draft": draft})["token"]
    assert sent_push(core, token)["ok"]
    assert len(wait_until(lambda: delivered(servers, recipient, "Second thoughts"), "the message")) == 1
    assert outbox(core) == []
    drafts = core.data / "Accounts" / account["id"] / "Maildir" / ".Drafts"
    assert not list((drafts / "cur").iterdir()) + list((drafts / "new").iterdir())


def test_a_refused_send_stays_in_the_outbox_with_its_reason_and_goes_on_retry(servers, fresh_user, core):
    user, recipient = fresh_user(), fresh_user()
    account = opened_account(servers, core, user)
    core.ok("accounts.sendSettings", {"undoSeconds": 0})
    draft = draft_to(core, servers, recipient, "Refused first")
    address = servers.dovecot.address(recipient)
    servers.postfix.refuse({address: "450 4.2.1 Mailbox is busy"})
    try:
        token = core.ok("accounts.send", {"account": account["id"], "draft": draft})["token"]
        refused = sent_push(core, token)
        assert not refused["ok"] and refused["id"] == draft and "Mailbox is busy" in refused["error"], refused
        listed, = outbox(core)
        assert listed["state"] == "failed" and "refused the recipients" in listed["reason"], listed
        assert address in listed["reason"] and listed["messageId"]
        # Still there after a restart of the Core: the record is on disk.
        core.dispatcher.stop()
        core.__init__(core.data.parent)
        core.ok("accounts.list")
        core.ok("accounts.unlock", {"account": account["id"], "password": USERS[user]})
        assert [row["state"] for row in outbox(core)] == ["failed"]
    finally:
        servers.postfix.refuse({})
    retried = core.ok("accounts.retry", {"account": account["id"], "id": draft})
    sent = sent_push(core, retried["token"])
    assert sent["ok"] and sent["messageId"] == listed["messageId"], sent
    copies = wait_until(lambda: delivered(servers, recipient, "Refused first"), "the message")
    assert len(copies) == 1 and listed["messageId"].encode() in copies[0]
    assert outbox(core) == []
    assert "no longer in the Outbox" in core.error("accounts.retry", {"account": account["id"], "id": draft})


def test_a_draft_sent_without_the_password_waits_in_the_outbox_and_goes_once_it_comes(servers, fresh_user, core):
    user, recipient = fresh_user(), fresh_user()
    settings = account_of(servers, user)
    del settings["id"]
    account = core.ok("accounts.save", settings)["account"]
    core.ok("accounts.sendSettings", {"undoSeconds": 0})
    core.ok("accounts.open", {"account": account["id"]})
    draft = draft_to(core, servers, recipient, "Waited")
    queued = core.ok("accounts.send", {"account": account["id"], "draft": draft})
    assert queued["needs"] == "password" and queued["token"] is not None
    wait_until(lambda: [(row["state"], row["reason"]) for row in outbox(core)] == [("waiting", "needs the password")],
               "the message waiting for the password")
    core.ok("accounts.unlock", {"account": account["id"], "password": USERS[user]})
    assert sent_push(core, queued["token"])["ok"]
    assert len(wait_until(lambda: delivered(servers, recipient, "Waited"), "the message")) == 1
    assert outbox(core) == []


@pytest.mark.parametrize("request_name, draft_kept", [("accounts.outboxEdit", True), ("accounts.outboxDelete", False)])
def test_edit_and_delete_take_a_message_out_of_the_outbox(servers, fresh_user, core, request_name, draft_kept):
    user, recipient = fresh_user(), fresh_user()
    account = opened_account(servers, core, user)
    core.ok("accounts.sendSettings", {"undoSeconds": 0})
    draft = draft_to(core, servers, recipient, "Taken out")
    servers.postfix.refuse({servers.dovecot.address(recipient): "550 5.1.1 No such user here"})
    try:
        token = core.ok("accounts.send", {"account": account["id"], "draft": draft})["token"]
        assert "No such user" in sent_push(core, token)["error"]
    finally:
        servers.postfix.refuse({})
    answer = core.ok(request_name, {"account": account["id"], "id": draft})
    assert answer["removed"] == draft and outbox(core) == []
    if draft_kept:
        assert answer["composer"]["subject"] == "Taken out"
    folder = core.data / "Accounts" / account["id"] / "Maildir" / ".Drafts"
    drafts = len(list((folder / "cur").iterdir()) + list((folder / "new").iterdir()))
    assert drafts == (1 if draft_kept else 0)
    server = Remote(servers, user)
    try:
        wait_until(lambda: len(server.uids("Drafts")) == drafts, "the server's Drafts")
    finally:
        server.close()
    assert delivered(servers, recipient, "Taken out") == []


def test_a_message_a_program_that_ended_left_waiting_goes_at_the_next_start(servers, fresh_user, core):
    user, recipient = fresh_user(), fresh_user()
    account = opened_account(servers, core, user)
    core.ok("accounts.sendSettings", {"undoSeconds": 30})
    draft = draft_to(core, servers, recipient, "Left waiting")
    core.ok("accounts.send", {"account": account["id"], "draft": draft})
    # The program ends within the time to undo.
    core.dispatcher.stop()
    state = core.data / "Accounts" / account["id"] / "state"
    record, = Outbox(str(state)).records()
    assert record["stage"] == "queued"
    Outbox(str(state)).write(draft, dict(record, queuedAt=0))
    core.__init__(core.data.parent)
    core.ok("accounts.list")
    core.ok("accounts.unlock", {"account": account["id"], "password": USERS[user]})
    wait_until(lambda: delivered(servers, recipient, "Left waiting"), "the message sent at the next start")
    wait_until(lambda: outbox(core) == [], "the Outbox emptied")
    assert len(delivered(servers, recipient, "Left waiting")) == 1
