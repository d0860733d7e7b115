"""The Outbox in the real program, against the test Dovecot and Postfix: a message sent waits
there for the time to undo it (the bar above the status line counts it down, Undo opens the
draft again and nothing is sent); a send the server refuses stays in the Outbox with the
server's reason and goes, once, on Retry."""

import json
import os

import pytest

from bundled_page import bundled_session
from test_writing import (ACCOUNT_ID, USERS, received, servers, shot_taken, start_with_account,  # noqa: F401
                          wait_report, Server)

DRIVER = """
<script>
(async function () {
  const CASE = %(case)s;
  const $ = (id) => document.getElementById(id);
  const until = (test) => new Promise((resolve) => {
    const timer = setInterval(() => { const value = test(); if (value) { clearInterval(timer); resolve(value); } }, 50);
  });
  const form = $("mailComposeForm");
  const subjects = () => Array.from(document.querySelectorAll("#mailList .mail-subject")).map((e) => e.textContent);
  const item = (subject) => Array.from(document.querySelectorAll("#mailOutboxList .mail-outbox-item"))
    .find((entry) => entry.querySelector(".mail-outbox-subject").textContent === subject);
  const tools = (row) => Array.from(row.querySelectorAll(".mail-outbox-tools button"), (b) => b.textContent);
  function type(name, text) {
    form.elements[name].value = text;
    form.elements[name].dispatchEvent(new Event("input", {bubbles: true}));
  }
  async function write(subject) {
    $("mailCompose").click();
    type("to", CASE.bob);
    type("subject", subject);
    type("body", "Text of " + subject + ".");
    $("mailSend").click();
    await until(() => $("mailComposePane").hidden && !$("mailSendUndoBar").hidden);
  }
  try {
    await until(() => $("accountPasswordDialog") && $("accountPasswordDialog").open);
    $("accountPasswordInput").value = CASE.password;
    $("accountPasswordOk").click();
    await until(() => document.querySelector(".accounts-mailbox[data-account]"));
    document.querySelector(".accounts-mailbox[data-account]").click();
    await until(() => !$("mailSend").hidden);

    await write("Refused first");
    const bar = $("mailSendUndoText").textContent;
    await until(() => !$("mailOutboxFolder").hidden);
    report("queued", {bar: bar, folder: !$("mailOutboxFolder").hidden});
    $("mailOutboxFolder").click();
    await until(() => item("Refused first") && item("Refused first").dataset.state === "failed");
    const row = item("Refused first");
    report("refused", {state: row.querySelector(".mail-outbox-state").textContent, tools: tools(row),
                       alert: $("mailAlert").textContent, label: $("mailOutboxFolder").getAttribute("aria-label"),
                       listHidden: document.querySelector(".mail-list-pane").hidden});
    // The test takes its screenshot and lets the server take the message, then says so.
    await until(() => subjects().includes("Shot taken"));
    Array.from(row.querySelectorAll("button")).find((b) => b.textContent === "Retry").click();
    await until(() => !item("Refused first"));
    report("retried", {empty: !$("mailOutboxEmpty").hidden, status: $("mailStatus").textContent});

    document.querySelector(".accounts-mailbox[data-account]").click();
    await until(() => $("mailOutbox").hidden && !document.querySelector(".mail-list-pane").hidden);
    await write("Second thoughts");
    $("mailSendUndo").click();
    await until(() => !$("mailComposePane").hidden && form.elements.subject.value === "Second thoughts");
    report("undone", {subject: form.elements.subject.value, to: form.elements.to.value, body: form.elements.body.value,
                      bar: $("mailSendUndoBar").hidden});
    $("mailDiscard").click();
    await until(() => $("mailComposePane").hidden);
    const listed = await PavoMailCore.request("accounts.outbox", {});
    report("after-undo", listed.messages.length);
    done();
  } catch (error) {
    report("failed", String(error && error.stack || error));
  }
})();
</script>
"""


def test_a_refused_send_stays_in_the_outbox_with_its_reason_and_goes_on_retry(servers):  # noqa: F811
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        pytest.skip("needs a private session bus (run under dbus-run-session)")
    bob = servers.dovecot.address("bob")
    case = {"bob": bob, "password": USERS["alice"]}
    servers.postfix.refuse({bob: "450 4.2.1 Mailbox is busy, try later"})
    with bundled_session(DRIVER % {"case": json.dumps(case)}) as session:
        start_with_account(session, servers)
        try:
            queued = wait_report(session, "queued")
            assert queued["bar"].startswith("Sending “Refused first” in "), queued
            assert queued["folder"], queued
            assert session.screenshot("outbox-undo").stat().st_size > 10000
            refused = wait_report(session, "refused")
            assert refused["state"].startswith("Not sent: The SMTP server localhost:"), refused
            assert "Mailbox is busy, try later" in refused["state"] and bob in refused["state"], refused
            assert refused["tools"] == ["Retry", "Edit", "Delete…"], refused
            assert "kept in the Outbox" in refused["alert"] and refused["listHidden"], refused
            assert refused["label"] == "Outbox, 1 message, 1 not sent", refused
            assert session.screenshot("outbox-refused").stat().st_size > 10000
            servers.postfix.refuse({})
            shot_taken(session)
            retried = wait_report(session, "retried")
            assert retried["empty"], retried
            copies = received(servers, "bob", "Refused first", session)
            assert len(copies) == 1, copies
            undone = wait_report(session, "undone")
            assert undone == {"subject": "Second thoughts", "to": bob, "body": "Text of Second thoughts.",
                              "bar": True}, undone
            assert wait_report(session, "after-undo") == 0
            session.wait_done()
            server = Server(servers, "bob")
            try:
                assert [message["Subject"] for message in server.messages()].count("Refused first") == 1
                assert "Second thoughts" not in [message["Subject"] for message in server.messages()]
            finally:
                server.close()
        except BaseException:
            print(session.read("python-debug.log")[-6000:])
            print(session.reports())
            raise
    servers.postfix.refuse({})
