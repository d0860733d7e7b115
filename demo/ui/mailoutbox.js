"use strict";

// The Outbox: every account's messages sent and not yet taken by the server (the Core's
// accounts.outbox), each with its state (waiting, sending, not sent with the reason, may have
// been sent) and what can be done (Undo while the time to undo lasts, Retry, Send again, Edit
// back to Drafts, Delete). Shown as a folder below the mailbox's own; the bar above the status
// line counts down the time to undo the last message sent.
window.PavoOutbox = (function () {
  if (typeof PavoMailPage === "undefined" || typeof PavoAccounts === "undefined") return null;
  const accounts = PavoAccounts;
  const element = accounts.element;
  const request = accounts.request;
  // Pushes of a busy outbox come in bursts: the list is asked for once per burst.
  const RELOAD_MS = 150;
  const STATES = { waiting: "Waiting to send", sending: "Sending…", failed: "Not sent",
                   maybeSent: "May have been sent", filing: "Sent; its copy is being stored in Sent" };
  let messages = [];
  let undoSeconds = 5;
  let shown = false;
  let reloadTimer = null;
  const progress = new Map();
  // By "account id": the fields of drafts sent from this page, to reopen on Undo.
  const drafts = new Map();

  // The folder.
  const folder = element("button", { type: "button", id: "mailOutboxFolder", class: "mail-folder mail-outbox-folder" });
  folder.hidden = true;
  const folderName = element("span", {}, "Outbox");
  const folderCount = element("span", { class: "mail-count" });
  folder.append(folderName, folderCount);
  const aside = document.querySelector(".mail-folders");
  aside.appendChild(folder);

  const panel = element("section", { id: "mailOutbox", class: "mail-outbox", "aria-labelledby": "mailOutboxTitle" });
  panel.hidden = true;
  const title = element("h2", { id: "mailOutboxTitle" }, "Outbox");
  const explain = element("p", { class: "mail-outbox-explain" },
    "Messages leave the Outbox once the server has taken them.");
  const rows = element("ul", { id: "mailOutboxList", class: "mail-outbox-list", role: "list" });
  const empty = element("p", { class: "mail-empty", id: "mailOutboxEmpty" }, "The Outbox is empty.");
  const setting = element("label", { class: "mail-outbox-setting" }, "Time to undo a send ");
  const seconds = element("input", { type: "number", id: "mailUndoSeconds", min: "0", max: "30", step: "1" });
  setting.append(seconds, " seconds");
  panel.append(title, explain, rows, empty, setting);
  const listPane = document.querySelector(".mail-list-pane");
  const viewPane = document.querySelector(".mail-view-pane");
  viewPane.after(panel);

  // The undo bar, above the status line.
  const bar = element("div", { id: "mailSendUndoBar", class: "mail-undo-bar" });
  bar.hidden = true;
  const barText = element("span", { id: "mailSendUndoText", role: "status" });
  const undoButton = element("button", { type: "button", id: "mailSendUndo" }, "Undo");
  bar.append(barText, " ", undoButton);
  document.querySelector(".mail-status").prepend(bar);
  let barFor = null;

  function show(on) {
    shown = on;
    panel.hidden = !on;
    listPane.hidden = on;
    viewPane.hidden = on;
    if (on) folder.setAttribute("aria-current", "true");
    else folder.removeAttribute("aria-current");
    if (on) reload();
  }

  folder.addEventListener("click", () => {
    show(true);
    title.focus();
  });
  title.tabIndex = -1;
  // Any other folder, a mailbox or a new message goes back to the mail.
  aside.addEventListener("click", (event) => {
    const button = event.target.closest && event.target.closest("button");
    if (button && button !== folder && shown) show(false);
  });

  function accountName(id) {
    const account = accounts.account(id);
    return account ? account.name : id;
  }

  function left(sendAt) {
    return Math.max(0, Math.ceil(sendAt - Date.now() / 1000));
  }

  function stateText(message) {
    if (message.state === "waiting" && message.sendAt !== undefined && left(message.sendAt) > 0) {
      return "Sending in " + left(message.sendAt) + " s";
    }
    if (message.state === "waiting" && message.reason) return "Waiting: " + message.reason;
    if (message.state === "sending" && progress.has(key(message))) {
      const done = progress.get(key(message));
      return "Sending… " + Math.floor(100 * done.done / Math.max(1, done.total)) + " %";
    }
    return STATES[message.state] + (message.reason ? ": " + message.reason : "");
  }

  function key(message) {
    return message.account + " " + message.id;
  }

  function button(text, action, label) {
    const made = element("button", { type: "button" }, text);
    if (label) made.setAttribute("aria-label", label);
    made.addEventListener("click", action);
    return made;
  }

  function actionsOf(message) {
    const subject = message.subject || "(no subject)";
    const found = [];
    if (message.state === "waiting" && message.sendAt !== undefined && left(message.sendAt) > 0) {
      found.push(button("Undo", () => undo(message), "Undo sending " + subject));
      found.push(button("Send now", () => retry(message, false), "Send " + subject + " now"));
    } else if (message.state === "waiting" && message.reason) {
      found.push(button("Enter password…", () => askPassword(message), "Enter the password to send " + subject));
    } else if (message.state === "failed") {
      found.push(button("Retry", () => retry(message, false), "Retry sending " + subject));
    } else if (message.state === "maybeSent") {
      found.push(button("Send again", () => retry(message, true), "Send " + subject + " again"));
    }
    if (message.state !== "sending" && message.state !== "filing" && message.draft) {
      found.push(button("Edit", () => edit(message), "Edit " + subject + " (back to Drafts)"));
    }
    if (message.state !== "sending" && message.state !== "filing") {
      found.push(button("Delete…", () => askDelete(message), "Delete " + subject));
    }
    return found;
  }

  function render() {
    rows.replaceChildren(...messages.map((message) => {
      const item = element("li", { class: "mail-outbox-item", "data-id": message.id, "data-account": message.account,
        "data-state": message.state });
      const head = element("p", { class: "mail-outbox-head" });
      head.append(element("strong", { class: "mail-outbox-subject" }, message.subject || "(no subject)"),
        " ", element("span", { class: "mail-outbox-to" }, "to " + (message.to || "(Bcc only)")),
        " ", element("span", { class: "mail-outbox-account" }, "· " + accountName(message.account)));
      const state = element("p", { class: "mail-outbox-state" }, stateText(message));
      const tools = element("p", { class: "mail-outbox-tools" });
      for (const made of actionsOf(message)) tools.append(made, " ");
      item.append(head, state, tools);
      return item;
    }));
    empty.hidden = messages.length > 0;
    const failed = messages.filter((message) => message.state === "failed" || message.state === "maybeSent").length;
    folder.hidden = messages.length === 0 && !shown;
    folderCount.textContent = messages.length ? String(messages.length) : "";
    folder.classList.toggle("mail-outbox-failed", failed > 0);
    folder.setAttribute("aria-label", "Outbox" + (messages.length ? ", " + messages.length +
      (messages.length === 1 ? " message" : " messages") : "") + (failed ? ", " + failed + " not sent" : ""));
  }

  function reload() {
    clearTimeout(reloadTimer);
    reloadTimer = null;
    return request("accounts.outbox").then((result) => {
      messages = result.messages;
      undoSeconds = result.undoSeconds;
      if (document.activeElement !== seconds) seconds.value = String(undoSeconds);
      render();
    }, (error) => PavoMailPage.showError("The Outbox cannot be read: " + error.message, "outbox"));
  }

  function later() {
    if (!reloadTimer) reloadTimer = setTimeout(reload, RELOAD_MS);
  }

  // While a message counts down, its line and the bar say how long is left.
  setInterval(() => {
    if (messages.some((message) => message.sendAt !== undefined)) {
      for (const item of rows.children) {
        const message = messages.find((entry) => entry.id === item.dataset.id && entry.account === item.dataset.account);
        if (message) item.querySelector(".mail-outbox-state").textContent = stateText(message);
      }
    }
    if (barFor) {
      const remaining = left(barFor.sendAt);
      if (remaining > 0) barText.textContent = "Sending “" + (barFor.subject || "(no subject)") + "” in " + remaining + " s";
      else hideBar();
    }
  }, 250);

  function hideBar() {
    bar.hidden = true;
    barFor = null;
  }

  // Actions.
  function failed(what) {
    return (error) => PavoMailPage.showError(what + ": " + error.message, "outbox");
  }

  function reopen(account, fields) {
    if (!fields) {
      PavoMailPage.flash("Its draft is gone from Drafts.");
      return;
    }
    show(false);
    const opening = accounts.account(account) && accounts.openMailbox ? accounts.openMailbox(account) : null;
    Promise.resolve(opening).then(() => {
      PavoMailPage.composer().open({ from: fields.from, to: fields.to, cc: fields.cc, bcc: fields.bcc,
        subject: fields.subject, body: fields.body, draftId: fields.draft || fields.draftId,
        maildir: fields.maildir, savedFiles: fields.attachments || fields.savedFiles });
    });
  }

  function undo(message) {
    request("accounts.undoSend", { account: message.account, id: message.id }).then((result) => {
      if (barFor && barFor.id === message.id) hideBar();
      const kept = drafts.get(key(message));
      drafts.delete(key(message));
      reopen(message.account, result.composer || kept);
      PavoMailPage.flash("Sending undone: the message is open again.");
      reload();
    }, failed("It cannot be undone"));
  }

  function retry(message, again) {
    request("accounts.retry", { account: message.account, id: message.id, again: again }).then((result) => {
      PavoMailPage.clearError("send");
      if (barFor && barFor.id === message.id) hideBar();
      if (result.needs === "password") askPassword(message);
      reload();
    }, failed("It cannot be sent"));
  }

  function askPassword(message) {
    const account = accounts.account(message.account);
    if (!account || !accounts.askFor) return;
    accounts.askFor(account, account.email + " needs its password to send “" + (message.subject || "(no subject)") +
      "”.").then(() => reload(), failed("The password cannot be given"));
  }

  function edit(message) {
    request("accounts.outboxEdit", { account: message.account, id: message.id }).then((result) => {
      reopen(message.account, result.composer);
      reload();
    }, failed("It cannot be taken out of the Outbox"));
  }

  // Deleting asks first, with Cancel as the default.
  const question = element("dialog", { class: "mail-question", id: "mailOutboxDelete",
    "aria-labelledby": "mailOutboxDeleteText" });
  const questionText = element("p", { id: "mailOutboxDeleteText" });
  const questionForm = element("form", { method: "dialog" });
  const cancel = element("button", { value: "cancel", autofocus: "" }, "Cancel");
  questionForm.append(cancel, " ", element("button", { value: "delete", class: "mail-danger" }, "Delete"));
  question.append(questionText, questionForm);
  document.body.appendChild(question);
  question.addEventListener("keydown", (event) => event.stopPropagation());

  function askDelete(message) {
    questionText.textContent = "Delete “" + (message.subject || "(no subject)") + "”? It is removed from the Outbox " +
      "and from Drafts" + (message.state === "maybeSent" ? " (it may have been sent already)." : ", unsent.");
    question.returnValue = "cancel";
    question.onclose = () => {
      if (question.returnValue !== "delete") return;
      request("accounts.outboxDelete", { account: message.account, id: message.id }).then(() => {
        PavoMailPage.flash("Message deleted.");
        reload();
      }, failed("It cannot be deleted"));
    };
    question.showModal();
  }

  undoButton.addEventListener("click", () => {
    if (barFor) undo(barFor);
  });

  seconds.addEventListener("change", () => {
    const value = Number(seconds.value);
    if (!Number.isInteger(value) || value < 0 || value > 30) {
      seconds.value = String(undoSeconds);
      PavoMailPage.showError("The time to undo a send is a whole number of seconds from 0 to 30.", "outbox");
      return;
    }
    request("accounts.sendSettings", { undoSeconds: value }).then((result) => {
      undoSeconds = result.undoSeconds;
      PavoMailPage.clearError("outbox");
      PavoMailPage.flash("A message sent can be undone for " + undoSeconds + " s.");
    }, failed("The setting cannot be saved"));
  });

  // A draft just put in the Outbox (accounts.js): the bar counts down its time to undo.
  function queued(account, answer, fields) {
    const message = { account: account, id: answer.id, subject: fields.subject, sendAt: answer.sendAt };
    drafts.set(key(message), fields);
    later();
    if (!answer.undoSeconds) {
      PavoMailPage.flash("Sending…");
      return;
    }
    barFor = message;
    bar.hidden = false;
    barText.textContent = "Sending “" + (fields.subject || "(no subject)") + "” in " + answer.undoSeconds + " s";
  }

  // Pushes.
  function onSent(result) {
    const name = accountName(result.account);
    if (result.ok) {
      progress.delete(result.account + " " + result.id);
      drafts.delete(result.account + " " + result.id);
      if (result.error) PavoMailPage.showError(name + ": " + result.error, "send");
      else PavoMailPage.flash("Message sent.");
    } else if (result.kind === "undone" || result.kind === "removed") {
      return;
    } else if (result.kind === "password" && result.id) {
      const account = accounts.account(result.account);
      if (account && accounts.askFor) {
        accounts.askFor(account, "The server refused the password: " + result.error).then((given) => {
          if (given) retry({ account: result.account, id: result.id }, false);
        });
      }
    } else if (result.maybeSent) {
      PavoMailPage.showError(name + ": " + result.error + " It waits in the Outbox.", "send");
    } else if (result.kind !== "locked") {
      PavoMailPage.showError("Not sent: " + result.error + " The message is kept in the Outbox.", "send");
    }
    later();
  }

  PavoMailCore.listen((event, detail) => {
    if (event === "started") setTimeout(reload, 0);
    if (event !== "received" || detail.n !== 0 || detail.a.indexOf("accounts.") !== 0) return;
    let result = null;
    try {
      result = JSON.parse(detail.b);
    } catch {
      return;
    }
    if (!result) return;
    if (detail.a === "accounts.sent") onSent(result);
    else if (detail.a === "accounts.outboxChanged") later();
    else if (detail.a === "accounts.sending") {
      progress.set(result.account + " " + result.id, result);
      const message = messages.find((entry) => entry.id === result.id && entry.account === result.account);
      const item = message && rows.querySelector(".mail-outbox-item[data-id=\"" + CSS.escape(message.id) + "\"]");
      if (item) item.querySelector(".mail-outbox-state").textContent = stateText(message);
      if (result.total >= 1048576) {
        PavoMailPage.showStatus("Sending “" + (message ? message.subject : "") + "”: " +
          Math.floor(100 * result.done / result.total) + " %");
      }
    }
  });

  return { queued: queued, reload: reload, show: show };
})();
