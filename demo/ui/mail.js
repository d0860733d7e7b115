"use strict";

// The mail client page: folders with unread counts, the message list with search as you type,
// the message view (mailview.js) and the composer (mailcompose.js), over the demo Core
// (mailcore.js). The shell's own panels move into the "Shell" tab.
(function () {
  const PAGE = 100;
  const SEARCH_PAGE = 100;
  // How long "Draft saved" and other passing news stay before the mailbox's state comes back.
  const FLASH_MS = 3000;
  // How soon a search is asked again while the folder's search index is still being built.
  const SEARCH_RETRY_MS = 500;
  const SKELETON =
    '<nav class="mail-tabs" role="tablist">' +
    '<button type="button" role="tab" id="tabMail" aria-selected="true">Mail</button>' +
    '<button type="button" role="tab" id="tabShell" aria-selected="false">Shell</button>' +
    '</nav>' +
    '<div id="mailTab" class="mail-app">' +
    '<aside class="mail-folders">' +
    '<button type="button" id="mailCompose" class="mail-primary">New message</button>' +
    '<ul id="mailFolders" class="mail-folder-list" role="list" aria-label="Folders"></ul>' +
    '</aside>' +
    '<section class="mail-list-pane" aria-label="Messages">' +
    '<div class="mail-search"><input id="mailSearch" type="search" placeholder="Search (/)" ' +
    'aria-label="Search this folder" autocomplete="off" spellcheck="false"></div>' +
    '<p id="mailNotice" class="mail-notice" hidden></p>' +
    '<ul id="mailList" class="mail-list" role="listbox" tabindex="-1" aria-label="Messages in Inbox"></ul>' +
    '<button type="button" id="mailMore" class="mail-more" hidden>Older messages</button>' +
    '</section>' +
    '<section class="mail-view-pane" aria-label="Message">' +
    '<article id="mailView" class="mail-view">' +
    '<p class="mail-empty">Select a message: Up and Down or j and k move, Enter opens, Delete, ' +
    'a archives, u marks unread, / searches, c writes.</p>' +
    '</article>' +
    '<div id="mailComposePane" class="mail-compose" hidden>' +
    '<div id="mailDrafts" class="mail-drafts" role="tablist" aria-label="Open drafts"></div>' +
    '<form id="mailComposeForm">' +
    '<label>To <input name="to" autocomplete="off" spellcheck="false"></label>' +
    '<label>Cc <input name="cc" autocomplete="off" spellcheck="false"></label>' +
    '<label>Subject <input name="subject" autocomplete="off"></label>' +
    '<textarea name="body" rows="14" aria-label="Message text"></textarea>' +
    '<ul id="mailComposeFiles" class="mail-attachments" aria-label="Attached files"></ul>' +
    '<p><button type="submit" class="mail-primary">Save draft</button> ' +
    '<button type="button" id="mailAttach">Attach files…</button> ' +
    '<button type="button" id="mailDiscard">Close</button> ' +
    '<span id="mailComposeResult" role="status"></span></p>' +
    '</form>' +
    '</div>' +
    '</section>' +
    '</div>' +
    '<footer class="mail-status">' +
    '<div id="mailAlertBar" class="mail-alert"><span class="mail-alert-mark" aria-hidden="true">!</span>' +
    '<div id="mailAlert" class="mail-alert-text" role="alert"></div>' +
    '<button type="button" id="mailAlertDismiss" hidden>Dismiss</button></div>' +
    '<p class="mail-status-line"><span id="mailStatus" role="status">Starting…</span> ' +
    '<button type="button" id="mailConnect" hidden>Connect</button></p></footer>';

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
  const search = $("mailSearch");
  const request = (name, args) => PavoMailCore.request(name, args);
  let desktop = null;
  let messages = [];
  let selected = -1;
  let total = 0;
  let inboxUnread = null;
  let openNumber = null;
  let openFolder = null;
  let mailbox = null;
  let folders = [];
  let folder = "";
  let query = "";
  let searchSeq = 0;
  let searchTimer = null;
  let flashTimer = null;
  const alerts = PavoMailAlert.attach({ bar: $("mailAlertBar"), region: $("mailAlert"), dismiss: $("mailAlertDismiss") },
    () => focusList());
  const showError = alerts.show;

  function showStatus(text) {
    clearTimeout(flashTimer);
    flashTimer = null;
    PavoAnnounce.say(status, text);
  }

  function folderOf(id) {
    return folders.find((entry) => entry.id === id);
  }

  function mailboxText() {
    if (!mailbox) return "Core ready · no mailbox";
    const entry = folderOf(folder);
    const name = entry ? entry.name : "Inbox";
    const counts = total + (total === 1 ? " message, " : " messages, ") + (entry ? entry.unread : inboxUnread) + " unread";
    return "Core ready · " + name + " · " + mailbox.path + " · " + counts + (mailbox.sample ? " · sample mailbox" : "");
  }

  function showMailbox() {
    if (!flashTimer) PavoAnnounce.say(status, mailboxText());
  }

  // News that passes: the status line says it for a moment, then shows the mailbox again.
  function flash(text) {
    clearTimeout(flashTimer);
    PavoAnnounce.say(status, text);
    flashTimer = setTimeout(() => {
      flashTimer = null;
      showMailbox();
    }, FLASH_MS);
  }

  function setBadge(unread) {
    if (unread === inboxUnread) return;
    inboxUnread = unread;
    if (typeof pavo_cef === "undefined") return;
    try {
      pavo_cef.updateUnreadCount(unread);
    } catch (error) {
      showError("The unread count cannot reach the launcher: " + error.message);
    }
  }

  // Counts of a folder as the Core gave them ({id or folder, total, unread}).
  function setCounts(counts) {
    const id = counts.id !== undefined ? counts.id : counts.folder;
    let entry = folderOf(id);
    if (!entry) {
      entry = { id: id, name: id.replace(/\./g, "/"), role: "", exists: true };
      folders.push(entry);
    }
    entry.total = counts.total;
    entry.unread = counts.unread;
    entry.exists = true;
    if (id === "") setBadge(counts.unread);
    if (id === folder && !query) total = counts.total;
    renderFolders();
    showMailbox();
  }

  function renderFolders() {
    const items = folders.map((entry) => {
      const item = document.createElement("li");
      item.setAttribute("role", "listitem");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "mail-folder";
      button.dataset.folder = entry.id;
      if (entry.id === folder) button.setAttribute("aria-current", "true");
      const name = document.createElement("span");
      name.textContent = entry.name;
      const count = document.createElement("span");
      count.className = "mail-count";
      count.textContent = entry.unread ? String(entry.unread) : "";
      button.setAttribute("aria-label", entry.name + (entry.unread ? ", " + entry.unread + " unread" : ""));
      button.append(name, count);
      button.addEventListener("click", () => selectFolder(entry.id));
      item.appendChild(button);
      return item;
    });
    $("mailFolders").replaceChildren(...items);
    const entry = folderOf(folder);
    list.setAttribute("aria-label", "Messages in " + (entry ? entry.name : "Inbox"));
  }

  function loadFolders() {
    return request("mail.folders").then((result) => {
      folders = result.folders;
      const inbox = folderOf("");
      if (inbox) setBadge(inbox.unread);
      renderFolders();
      showMailbox();
    }, (error) => showError(error.message));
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
    element.setAttribute("dir", "auto");
    return element;
  }

  // What a screen reader says for a row: read state first, as the bold type shows it.
  function rowName(message) {
    return (message.unread ? "unread, " : "") + (PavoMailSafe.line(message.fromName) || "(unknown sender)") + ", " +
      (PavoMailSafe.line(message.subject) || "(no subject)") + ", " + formatTime(message.time);
  }

  function itemOf(message) {
    const item = document.createElement("li");
    item.setAttribute("role", "option");
    item.setAttribute("aria-label", rowName(message));
    item.tabIndex = -1;
    item.id = "mail-item-" + message.number;
    item.dataset.number = message.number;
    item.className = "mail-item" + (message.unread ? " unread" : "");
    item.appendChild(span("mail-from", PavoMailSafe.line(message.fromName) || "(unknown sender)"));
    item.appendChild(span("mail-date", formatTime(message.time)));
    item.appendChild(span("mail-subject", PavoMailSafe.line(message.subject) || "(no subject)"));
    // Search results come from every folder (and every account): each says where it is.
    if (query && message.folderName !== undefined) {
      item.appendChild(span("mail-folder", (message.mailboxName ? message.mailboxName + " · " : "") + message.folderName));
    }
    item.addEventListener("click", () => {
      select(messages.indexOf(message));
      openSelected();
    });
    return item;
  }

  function listHasFocus() {
    return list.contains(document.activeElement);
  }

  // The row that Tab lands on: the selected one, else the first.
  function setTabStop() {
    const items = list.children;
    for (let i = 0; i < items.length; i++) items[i].tabIndex = i === Math.max(selected, 0) ? 0 : -1;
    list.tabIndex = items.length ? -1 : 0;
  }

  function focusList() {
    const row = list.children[Math.max(selected, 0)];
    (row || list).focus();
  }

  function renderList(keepNumber) {
    const focused = listHasFocus();
    list.replaceChildren(...messages.map(itemOf));
    const at = messages.findIndex((m) => m.number === keepNumber);
    selected = -1;
    if (at >= 0) select(at);
    else setTabStop();
    if (focused) focusList();
  }

  function loadList(more) {
    if (query) return runSearch();
    const keep = selected >= 0 ? messages[selected].number : null;
    const asked = folder;
    return request("mail.list", { folder: asked, offset: more ? messages.length : 0, count: PAGE }).then((page) => {
      if (asked !== folder || query) return;
      messages = more ? messages.concat(page.messages) : page.messages;
      $("mailMore").hidden = messages.length >= page.total;
      total = page.total;
      setCounts({ id: page.folder, total: page.total, unread: page.unread });
      renderList(keep);
    }, (error) => showError(error.message));
  }

  function runSearch() {
    clearTimeout(searchTimer);
    const seq = ++searchSeq;
    const asked = query;
    return request("mail.search", { folder: folder, query: asked, count: SEARCH_PAGE, typing: true }).then((result) => {
      if (seq !== searchSeq || asked !== query) return;
      const keep = selected >= 0 && messages[selected] ? messages[selected].number : null;
      messages = result.messages;
      $("mailMore").hidden = true;
      renderList(keep);
      const found = result.count + (result.count === 1 ? " result" : " results") +
        (result.scope === "all" ? " in all folders" : "");
      showStatus(result.complete ? found + " for “" + asked + "”"
        : found + " so far · indexing, " + result.indexed + " of " + result.total + " messages…");
      if (!result.complete) searchTimer = setTimeout(runSearch, SEARCH_RETRY_MS);
    }, (error) => showError(error.message));
  }

  function onSearchInput() {
    query = search.value.trim();
    if (query) runSearch();
    else {
      searchSeq++;
      clearTimeout(searchTimer);
      showMailbox();
      loadList(false);
    }
  }

  // Selects a row; with focus the row takes it, so that a screen reader reads the row.
  function select(index, focus) {
    if (index < 0 || index >= messages.length) return false;
    const items = list.children;
    if (selected >= 0 && items[selected]) items[selected].setAttribute("aria-selected", "false");
    selected = index;
    items[index].setAttribute("aria-selected", "true");
    setTabStop();
    if (focus) items[index].focus();
    items[index].scrollIntoView({ block: "nearest" });
    return true;
  }

  // Rows that one page of the list pane holds, less one so that a row stays in sight.
  function pageRows() {
    const row = list.children[Math.max(selected, 0)];
    if (!row || !row.offsetHeight) return 1;
    return Math.max(1, Math.floor(list.parentElement.clientHeight / row.offsetHeight) - 1);
  }

  function selectFolder(id) {
    if (id === folder && !query) return;
    folder = id;
    search.value = "";
    query = "";
    messages = [];
    selected = -1;
    openNumber = null;
    list.replaceChildren();
    view.replaceChildren();
    delete view.dataset.number;
    renderFolders();
    const entry = folderOf(id);
    total = entry ? entry.total : 0;
    showMailbox();
    loadList(false);
  }

  function updateItem(number, unread) {
    const at = messages.findIndex((m) => m.number === number);
    if (at < 0) return;
    messages[at].unread = unread;
    list.children[at].classList.toggle("unread", unread);
    list.children[at].setAttribute("aria-label", rowName(messages[at]));
  }

  function markRead(message, read) {
    return request("mail.markRead", { folder: message.folder, number: message.number, read: read }).then((result) => {
      updateItem(result.number, result.unread);
      if (String(view.dataset.number) === String(result.number)) {
        message.unread = result.unread;
        const toggle = $("mailToggleRead");
        if (toggle) toggle.textContent = result.unread ? "Mark read" : "Mark unread";
      }
      setCounts({ id: result.folder, total: result.total, unread: result.unreadTotal });
    }, (error) => showError(error.message));
  }

  // Moves a message to Trash or Archive; the next one in the list is selected and opened.
  function moveTo(message, role) {
    const target = folders.find((entry) => entry.role === role);
    const to = target ? target.id : role === "trash" ? "Trash" : "Archive";
    if (message.folder === to) {
      flash("The message is already in " + (target ? target.name : to) + ".");
      return;
    }
    request("mail.move", { folder: message.folder, number: message.number, to: to }).then((result) => {
      for (const counts of result.folders) setCounts(counts);
      const at = messages.findIndex((m) => m.number === result.number);
      if (result.folder !== folder || at < 0) return;
      const focused = listHasFocus() || document.activeElement === document.body;
      messages.splice(at, 1);
      list.children[at].remove();
      selected = -1;
      flash((role === "trash" ? "Moved to " : "Archived in ") + (target ? target.name : to) + ".");
      if (select(Math.min(at, messages.length - 1), focused)) openSelected();
      else {
        setTabStop();
        if (focused) list.focus();
        view.replaceChildren();
        delete view.dataset.number;
      }
    }, (error) => showError(error.message));
  }

  // Buttons other scripts add to a message's tools (PavoMailPage.addActions).
  const moreActions = [];
  const actions = {
    toggleRead: (message) => markRead(message, message.unread),
    archive: (message) => moveTo(message, "archive"),
    remove: (message) => moveTo(message, "trash"),
    more: (message) => [].concat(...moreActions.map((more) => more(message))),
  };
  let current = null;
  const viewer = PavoMailView.create({
    request: request, showStatus: flash, showError: showError, formatTime: formatTime,
    get desktop() { return desktopModule(); },
  });

  function desktopModule() {
    if (!desktop) desktop = _pavo.createModule("desktop");
    return desktop;
  }

  function openSelected() {
    if (selected < 0 || messages[selected].number === null) return;
    const number = messages[selected].number;
    const asked = messages[selected].folder ?? folder;
    const inDrafts = (folderOf(asked) || {}).role === "drafts";
    // The message asked for or shown already is not fetched again (j then Enter opens once).
    if (!inDrafts && openNumber === number && openFolder === asked && !view.hidden) return;
    openNumber = number;
    openFolder = asked;
    if (!inDrafts) composer.hide();
    request("mail.fetch", { folder: asked, number: number }).then((message) => {
      if (openNumber !== number || asked !== openFolder) return;
      if (inDrafts) {
        const fields = message.draftFields;
        composer.open({ from: fields.from, to: fields.to, cc: fields.cc, bcc: fields.bcc, subject: fields.subject,
                        body: fields.body, draftId: message.draftId, savedFiles: fields.attachments });
        return;
      }
      current = message;
      viewer.show(view, message, actions);
      if (message.unread) markRead(message, true);
    }, (error) => {
      if (openNumber !== number) return;
      openNumber = null;
      current = null;
      composer.hide();
      viewer.showError(view, number, error.message);
      showError("The message cannot be shown: " + error.message);
    });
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
      showError("Notifications are not available: " + error.message);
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
    setCounts({ id: "", total: state.total, unread: state.unread });
    loadFolders().then(() => loadList(false));
  }

  function onPush(name, result) {
    if (name === "mail.state") applyState(result);
    else if (name === "mail.folders") {
      folders = result.folders;
      renderFolders();
    } else if (name === "mail.new" || name === "mail.changed") {
      if (name === "mail.new") notifyNew(result);
      setCounts(result);
      if (result.folder === folder) loadList(false);
    }
  }

  function start() {
    $("mailConnect").hidden = true;
    if (PavoMailCore.isConnected()) return;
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
      showStatus("The Core is not running.");
      showError("The Core cannot start: " + error.message);
      $("mailConnect").hidden = false;
      return;
    }
    showStatus("Core starting…");
    request("mail.open").then((state) => {
      applyState(state);
      composer.recover();
    }, (error) => showError(error.message));
  }

  function showTab(mail) {
    $("mailTab").hidden = !mail;
    shell.hidden = mail;
    $("tabMail").setAttribute("aria-selected", String(mail));
    $("tabShell").setAttribute("aria-selected", String(!mail));
  }

  const composer = PavoMailCompose.attach({
    form: $("mailComposeForm"), pane: $("mailComposePane"), view: view, tabs: $("mailDrafts"),
    result: $("mailComposeResult"), discard: $("mailDiscard"), attach: $("mailAttach"),
    files: $("mailComposeFiles"),
  }, {
    request: request, showError: showError, clearError: alerts.clear, flash: flash, desktop: desktopModule,
    showMail: () => showTab(true), focusList: focusList,
    saved: (result) => { for (const counts of result.folders) setCounts(counts); },
  });

  // The keys of the list; in a text field only / and Escape of the search field count.
  function onKey(event) {
    if ($("mailTab").hidden || event.ctrlKey || event.altKey || event.metaKey) return;
    const target = event.target;
    if (target === search) {
      if (event.key === "Escape") {
        search.value = "";
        onSearchInput();
        focusList();
      } else if (event.key === "ArrowDown") {
        if (select(0, true)) openSelected();
        else list.focus();
      } else return;
      event.preventDefault();
      return;
    }
    if (event.key === "Escape" && !$("mailComposePane").hidden && $("mailComposePane").contains(target)) {
      composer.close();
      event.preventDefault();
      return;
    }
    if (target.closest && target.closest("input, textarea, select, [contenteditable], iframe")) return;
    if (event.key === "Enter" && target.closest && target.closest("button, a, summary")) return;
    const message = current && selected >= 0 && messages[selected] && current.number === messages[selected].number
      && current.folder === folder ? current : null;
    const key = event.key;
    const moves = {
      ArrowDown: () => selected + 1, j: () => selected + 1,
      ArrowUp: () => Math.max(0, selected - 1), k: () => Math.max(0, selected - 1),
      Home: () => 0, End: () => messages.length - 1,
      PageDown: () => Math.min(messages.length - 1, selected + pageRows()),
      PageUp: () => Math.max(0, selected - pageRows()),
    };
    // Home, End and the page keys move the list only where they do not scroll a pane of text.
    const inList = listHasFocus();
    if (Object.hasOwn(moves, key) && (inList || key.length === 1 || key.startsWith("Arrow"))) {
      if (select(moves[key](), true)) openSelected();
    } else if (key === "Enter") {
      // Only a row the user is on opens: Enter with nothing focused does nothing.
      if (!inList) return;
      if (selected < 0) select(0, true);
      openSelected();
    }
    else if (key === "Delete" && message) moveTo(message, "trash");
    else if (key === "a" && message) moveTo(message, "archive");
    else if (key === "u" && message) markRead(message, message.unread);
    else if (key === "/") search.focus();
    else if (key === "c") composer.open({});
    else return;
    event.preventDefault();
  }

  $("tabMail").addEventListener("click", () => showTab(true));
  $("tabShell").addEventListener("click", () => showTab(false));
  $("mailMore").addEventListener("click", () => loadList(true));
  $("mailCompose").addEventListener("click", () => composer.open({}));
  $("mailConnect").addEventListener("click", start);
  search.addEventListener("input", onSearchInput);
  document.addEventListener("keydown", onKey);
  // The program's close gives the page beforeunload (and no pagehide): drafts are saved then.
  window.addEventListener("beforeunload", () => composer.saveAll());
  window.addEventListener("pagehide", () => PavoMailCore.disconnect());
  PavoMailCore.setStarter(start);
  // What the accounts page (accounts.js) does with this page: show another mailbox in it, add
  // buttons to a message, write in its composer and status line.
  window.PavoMailPage = {
    open: (state) => {
      folder = "";
      current = null;
      view.replaceChildren();
      delete view.dataset.number;
      applyState(state);
    },
    reload: () => loadFolders().then(() => loadList(false)),
    addActions: (more) => moreActions.push(more),
    composer: () => composer,
    showStatus: showStatus,
    flash: flash,
    showError: showError,
    clearError: alerts.clear,
  };
  // After the page's other scripts: a panel that starts the Core while the page loads keeps it.
  setTimeout(start, 0);
})();
