"use strict";

// The mail client page: one inbox, the message list, the message view and a status line, over
// the demo Core (mailcore.js). The shell's own panels move into the "Shell" tab. Everything
// that comes from a message is shown with textContent: no markup or script of a mail runs.
(function () {
  const PAGE = 100;
  const SKELETON =
    '<nav class="mail-tabs" role="tablist">' +
    '<button type="button" role="tab" id="tabMail" aria-selected="true">Mail</button>' +
    '<button type="button" role="tab" id="tabShell" aria-selected="false">Shell</button>' +
    '</nav>' +
    '<div id="mailTab" class="mail-app">' +
    '<aside class="mail-folders">' +
    '<button type="button" id="mailCompose" class="mail-primary">New message</button>' +
    '<button type="button" class="mail-folder" aria-current="true">Inbox <span id="mailUnread"></span></button>' +
    '</aside>' +
    '<section class="mail-list-pane" aria-label="Messages">' +
    '<p id="mailNotice" class="mail-notice" hidden></p>' +
    '<ul id="mailList" class="mail-list" role="listbox" tabindex="0"></ul>' +
    '<button type="button" id="mailMore" class="mail-more" hidden>Older messages</button>' +
    '</section>' +
    '<section class="mail-view-pane" aria-label="Message">' +
    '<article id="mailView" class="mail-view">' +
    '<p class="mail-empty">Select a message (j and k move, Enter opens).</p>' +
    '</article>' +
    '<div id="mailComposePane" class="mail-compose" hidden>' +
    '<form id="mailComposeForm">' +
    '<label>To <input name="to" autocomplete="off" spellcheck="false"></label>' +
    '<label>Cc <input name="cc" autocomplete="off" spellcheck="false"></label>' +
    '<label>Subject <input name="subject" autocomplete="off"></label>' +
    '<textarea name="body" rows="14" aria-label="Message text"></textarea>' +
    '<p><button type="submit" class="mail-primary">Save draft</button> ' +
    '<button type="button" id="mailDiscard">Close</button> ' +
    '<span id="mailComposeResult" aria-live="polite"></span></p>' +
    '</form>' +
    '</div>' +
    '</section>' +
    '</div>' +
    '<footer class="mail-status"><span id="mailStatus" aria-live="polite">Starting…</span> ' +
    '<button type="button" id="mailConnect" hidden>Connect</button></footer>';

  const $ = (id) => document.getElementById(id);
  const root = document.createElement("div");
  root.id = "mailRoot";
  root.innerHTML = SKELETON;
  const shell = document.createElement("div");
  shell.id = "shellTab";
  shell.className = "shell-tab";
  shell.hidden = true;
  for (const element of Array.from(document.body.children)) {
    if (element.tagName !== "SCRIPT") shell.appendChild(element);
  }
  root.insertBefore(shell, root.querySelector("footer"));
  document.body.insertBefore(root, document.body.firstChild);
  document.body.classList.add("mail-page");

  const list = $("mailList");
  const view = $("mailView");
  const status = $("mailStatus");
  const request = (name, args) => PavoMailCore.request(name, args);
  let messages = [];
  let selected = -1;
  let total = 0;
  let unread = null;
  let openNumber = null;
  let mailbox = null;

  function showStatus(text) {
    status.textContent = text;
  }

  function showMailbox() {
    if (!mailbox) return;
    const counts = total + (total === 1 ? " message, " : " messages, ") + unread + " unread";
    showStatus("Core ready · " + mailbox.path + " · " + counts + (mailbox.sample ? " · sample mailbox" : ""));
  }

  function setCounts(newTotal, newUnread) {
    total = newTotal;
    $("mailUnread").textContent = newUnread ? "(" + newUnread + ")" : "";
    if (newUnread !== unread && typeof pavo_cef !== "undefined") {
      try {
        pavo_cef.updateUnreadCount(newUnread);
      } catch (error) {
        showStatus("The unread count cannot reach the launcher: " + error.message);
      }
    }
    unread = newUnread;
    showMailbox();
  }

  function formatTime(seconds) {
    if (typeof seconds !== "number") return "";
    const date = new Date(seconds * 1000);
    const now = new Date();
    if (date.toDateString() === now.toDateString())
      return date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
    return date.toLocaleDateString([], { year: "numeric", month: "short", day: "numeric" });
  }

  function span(className, text) {
    const element = document.createElement("span");
    element.className = className;
    element.textContent = text;
    return element;
  }

  function itemOf(message) {
    const item = document.createElement("li");
    item.setAttribute("role", "option");
    item.dataset.number = message.number;
    item.className = "mail-item" + (message.unread ? " unread" : "");
    item.appendChild(span("mail-from", message.fromName || "(unknown sender)"));
    item.appendChild(span("mail-date", formatTime(message.time)));
    item.appendChild(span("mail-subject", message.subject || "(no subject)"));
    item.addEventListener("click", () => {
      select(messages.findIndex((m) => m.number === message.number));
      openSelected();
    });
    return item;
  }

  function renderList(keepNumber) {
    list.replaceChildren(...messages.map(itemOf));
    const at = messages.findIndex((m) => m.number === keepNumber);
    selected = -1;
    if (at >= 0) select(at);
  }

  function loadList(more) {
    const keep = selected >= 0 ? messages[selected].number : null;
    return request("mail.list", { offset: more ? messages.length : 0, count: PAGE }).then((page) => {
      messages = more ? messages.concat(page.messages) : page.messages;
      $("mailMore").hidden = messages.length >= page.total;
      setCounts(page.total, page.unread);
      renderList(keep);
    }, (error) => showStatus(error.message));
  }

  function select(index) {
    if (index < 0 || index >= messages.length) return;
    const items = list.children;
    if (selected >= 0 && items[selected]) items[selected].removeAttribute("aria-selected");
    selected = index;
    items[index].setAttribute("aria-selected", "true");
    items[index].scrollIntoView({ block: "nearest" });
  }

  function field(container, label, text) {
    if (!text) return;
    const row = document.createElement("div");
    row.appendChild(span("mail-label", label));
    row.appendChild(span("mail-value", text));
    container.appendChild(row);
  }

  function showMessage(message) {
    const headers = message.headers;
    const head = document.createElement("header");
    const subject = document.createElement("h2");
    subject.textContent = headers.subject || "(no subject)";
    head.appendChild(subject);
    field(head, "From", headers.from || "(unknown sender)");
    field(head, "To", headers.to);
    field(head, "Cc", headers.cc);
    field(head, "Date", headers.date || formatTime(headers.time));
    const notes = [];
    if (message.fromHtml) notes.push("This message was written in HTML; it is shown as text.");
    if (message.defects) notes.push("This message is malformed; it is shown as well as it can be.");
    if (message.truncated) notes.push("The message is too long to show in full.");
    const body = document.createElement("pre");
    body.className = "mail-body";
    body.textContent = message.body || "(This message has no text.)";
    const parts = [head];
    for (const note of notes) parts.push(span("mail-note", note));
    parts.push(body);
    if (message.attachments.length) {
      const attachments = document.createElement("ul");
      attachments.className = "mail-attachments";
      for (const file of message.attachments) {
        const item = document.createElement("li");
        item.textContent = (file.name || "(unnamed)") + " · " + file.type + " · " + file.size + " bytes";
        attachments.appendChild(item);
      }
      parts.push(attachments);
    }
    const toggle = document.createElement("button");
    toggle.type = "button";
    toggle.id = "mailToggleRead";
    toggle.textContent = "Mark unread";
    toggle.addEventListener("click", () => markRead(message.number, toggle.textContent === "Mark read", toggle));
    parts.splice(1, 0, toggle);
    view.replaceChildren(...parts);
    view.dataset.number = message.number;
  }

  function markRead(number, read, toggle) {
    return request("mail.markRead", { number: number, read: read }).then((result) => {
      const at = messages.findIndex((m) => m.number === number);
      if (at >= 0) {
        messages[at].unread = result.unread;
        list.children[at].classList.toggle("unread", result.unread);
      }
      if (toggle) toggle.textContent = result.unread ? "Mark read" : "Mark unread";
      setCounts(result.total, result.unreadTotal);
    }, (error) => showStatus(error.message));
  }

  function openSelected() {
    if (selected < 0) return;
    const number = messages[selected].number;
    openNumber = number;
    PavoMailComposer.close();
    request("mail.fetch", { number: number }).then((message) => {
      if (openNumber !== number) return;
      showMessage(message);
      if (message.unread) markRead(number, true, $("mailToggleRead"));
    }, (error) => showStatus(error.message));
  }

  function notifyNew(push) {
    if (typeof pavo_cef === "undefined") return;
    const first = push.messages[0];
    const text = push.count === 1 && first
      ? (first.fromName || "(unknown sender)") + ": " + (first.subject || "(no subject)")
      : push.count + " new messages";
    try {
      pavo_cef.notify("New mail", text, "", 0, "", "");
    } catch (error) {
      showStatus("Notifications are not available: " + error.message);
    }
  }

  function applyState(state) {
    const notice = $("mailNotice");
    notice.hidden = !state.message;
    notice.textContent = state.message;
    if (state.state !== "ready") {
      mailbox = null;
      showStatus("Core ready · no mailbox");
      return;
    }
    mailbox = state;
    setCounts(state.total, state.unread);
    loadList(false);
  }

  function onPush(name, result) {
    if (name === "mail.state") applyState(result);
    else if (name === "mail.new") {
      notifyNew(result);
      loadList(false);
    } else if (name === "mail.changed") loadList(false);
  }

  function start() {
    $("mailConnect").hidden = true;
    if (typeof _pavo === "undefined") {
      showStatus("Not running inside Pavo: there is no Core to read mail with.");
      return;
    }
    const maildir = new URLSearchParams(location.search).get("maildir") || "";
    try {
      PavoMailCore.connect(maildir, onPush, () => {
        showStatus("The Core has stopped.");
        $("mailConnect").hidden = false;
      });
    } catch (error) {
      showStatus("The Core cannot start: " + error.message);
      $("mailConnect").hidden = false;
      return;
    }
    showStatus("Core starting…");
    request("mail.open").then(applyState, (error) => showStatus(error.message));
  }

  function showTab(mail) {
    $("mailTab").hidden = !mail;
    shell.hidden = mail;
    $("tabMail").setAttribute("aria-selected", String(mail));
    $("tabShell").setAttribute("aria-selected", String(!mail));
  }

  const PavoMailComposer = PavoMailCompose.attach({
    form: $("mailComposeForm"), pane: $("mailComposePane"), view: view,
    result: $("mailComposeResult"), discard: $("mailDiscard"),
  }, request, showStatus);

  $("tabMail").addEventListener("click", () => showTab(true));
  $("tabShell").addEventListener("click", () => showTab(false));
  $("mailMore").addEventListener("click", () => loadList(true));
  $("mailCompose").addEventListener("click", () => PavoMailComposer.open({}));
  $("mailConnect").addEventListener("click", start);
  document.addEventListener("keydown", (event) => {
    if ($("mailTab").hidden || event.ctrlKey || event.altKey || event.metaKey) return;
    const target = event.target;
    if (target.closest && target.closest("input, textarea, select, [contenteditable]")) return;
    if (event.key === "Enter" && target.closest && target.closest("button")) return;
    if (event.key === "j") select(selected + 1);
    else if (event.key === "k") select(Math.max(0, selected - 1));
    else if (event.key === "Enter") openSelected();
    else return;
    event.preventDefault();
  });
  window.addEventListener("pagehide", () => PavoMailCore.disconnect());
  // After the page's other scripts: a panel that starts the Core while the page loads keeps it.
  setTimeout(start, 0);
})();
