"use strict";

// The mail client page: mailboxes and folders with unread counts, the message list (virtual,
// maillist.js: sorted by date, sender or subject, as conversations or messages, several rows
// selected at once), search as you type, the message view (mailview.js) and the composer
// (mailcompose.js), over the demo Core (mailcore.js). Actions on messages can be undone for a
// while. The shell's own panels move into the "Shell" tab, shown when the configuration's debug
// switch is on.
(function () {
  const PAGE = 100;
  // Pages of rows kept for the list; those farthest from the view go first.
  const KEPT_PAGES = 30;
  const SEARCH_PAGE = 100;
  // How long "Draft saved" and other passing news stay before the mailbox's state comes back.
  const FLASH_MS = 3000;
  // How long the notice with Undo stays.
  const UNDO_MS = 10000;
  // How soon a search is asked again while the folder's search index is still being built.
  const SEARCH_RETRY_MS = 500;
  const DEFAULTS = { markRead: "now", markReadDelay: 2, remoteContent: "ask", conversations: true,
    notifications: true, sampleMailbox: "auto", sort: "date", lastMailbox: null, lastFolder: "" };
  const SKELETON =
    '<nav class="mail-tabs" role="tablist" aria-label="Pages">' +
    '<button type="button" role="tab" id="tabMail" aria-selected="true" aria-controls="mailTab">Mail</button>' +
    '<button type="button" role="tab" id="tabSettings" aria-selected="false" aria-controls="settingsTab">' +
    'Settings</button>' +
    '<button type="button" role="tab" id="tabShell" aria-selected="false" aria-controls="shellTab" hidden>' +
    'Shell</button>' +
    '</nav>' +
    '<div id="mailTab" class="mail-app">' +
    '<aside class="mail-folders" aria-label="Mailboxes and folders">' +
    '<button type="button" id="mailCompose" class="mail-primary">New message</button>' +
    '<div id="accountMailboxes" class="accounts-mailboxes" role="group" aria-label="Mailboxes" hidden></div>' +
    '<ul id="mailFolders" class="mail-folder-list" role="list" aria-label="Folders"></ul>' +
    '<p class="mail-folder-tools"><button type="button" id="mailNewFolder" class="mail-small">New folder…</button> ' +
    '<button type="button" id="mailRenameFolder" class="mail-small" hidden>Rename…</button> ' +
    '<button type="button" id="mailDeleteFolder" class="mail-small" hidden>Delete folder…</button></p>' +
    '</aside>' +
    '<section class="mail-list-pane" aria-label="Messages">' +
    '<div class="mail-search"><input id="mailSearch" type="search" placeholder="Search (/)" ' +
    'aria-label="Search this folder" autocomplete="off" spellcheck="false"></div>' +
    '<div class="mail-listbar"><label>Sort by <select id="mailSort"><option value="date">Date</option>' +
    '<option value="sender">Sender</option><option value="subject">Subject</option></select></label>' +
    '<span id="mailSortNote" class="mail-sort-note"></span>' +
    '<span id="mailSelection" class="mail-selection" role="status"></span>' +
    '<button type="button" id="mailEmptyFolder" class="mail-small" hidden>Empty Trash</button></div>' +
    '<p id="mailNotice" class="mail-notice" hidden></p>' +
    '<div id="mailScroller" class="mail-scroller">' +
    '<ul id="mailList" class="mail-list" role="listbox" aria-multiselectable="true" tabindex="-1" ' +
    'aria-label="Messages in Inbox"></ul></div>' +
    '<p id="mailNothing" class="mail-nothing" hidden>No messages</p>' +
    '</section>' +
    '<section class="mail-view-pane" aria-label="Message">' +
    '<article id="mailView" class="mail-view">' +
    '<p class="mail-empty">Select a message: Up and Down or j and k move, Enter opens, Delete, ' +
    'a archives, s stars, v moves, u marks unread, / searches, c writes, ? lists every key.</p>' +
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
    '<div id="mailUndoBar" class="mail-undo" hidden><span id="mailUndoText" role="status"></span> ' +
    '<button type="button" id="mailUndo">Undo</button></div>' +
    '<p class="mail-status-line"><span id="mailStatus" role="status">Starting…</span> ' +
    '<button type="button" id="mailConnect" hidden>Connect</button></p></footer>';
  const KEYS = [
    ["j or ↓", "next message"], ["k or ↑", "previous message"], ["Shift+↓ or Shift+↑", "select more messages"],
    ["Ctrl+↓, Ctrl+↑, Ctrl+Space", "move without selecting, select or unselect"], ["Ctrl+A", "select every row"],
    ["Enter", "open the message"], ["Home, End, Page Up, Page Down", "move further in the list"],
    ["s", "star or unstar"], ["u", "mark read or unread"], ["a", "archive"], ["Delete", "move to Trash"],
    ["v", "move to a folder"], ["r", "reply"], ["Shift+R", "reply to all"], ["f", "forward"], ["c", "new message"],
    ["/", "search"], ["Escape", "clear the search"], ["Ctrl+Z", "undo the last action"], ["?", "this list"],
    ["Ctrl+Q", "quit Pavo"],
  ];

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
  let settings = Object.assign({}, DEFAULTS);
  let mailbox = null;
  // The open mailbox: an account's id, or null for the Core's own Maildir (its sample or not).
  let account = null;
  let localSample = false;
  let accounts = [];
  let openAccount = null;
  let folders = [];
  // What the list shows: a folder of the open mailbox, its flagged messages, or a view across
  // every mailbox ("inbox", "flagged").
  let place = { kind: "folder", folder: "" };
  let wantedFolder = null;
  let inboxUnread = null;
  let query = "";
  let searchSeq = 0;
  let searchTimer = null;
  let flashTimer = null;
  let progressText = null;
  let readTimer = null;
  const alerts = PavoMailAlert.attach({ bar: $("mailAlertBar"), region: $("mailAlert"), dismiss: $("mailAlertDismiss") },
    () => focusList());
  const showError = alerts.show;

  // The status line: the mailbox's state, or news for a moment, or work under way.
  function showStatus(text) {
    clearTimeout(flashTimer);
    flashTimer = null;
    PavoAnnounce.say(status, text);
  }

  function folderOf(id) {
    return folders.find((entry) => entry.id === id);
  }

  function placeName() {
    if (place.kind === "unified") return place.view === "inbox" ? "All inboxes" : "All flagged";
    if (place.kind === "flagged") return "Flagged";
    const entry = folderOf(place.folder);
    return entry ? entry.name : "Inbox";
  }

  function mailboxText() {
    if (!mailbox) return "Core ready · no mailbox";
    const entry = place.kind === "folder" ? folderOf(place.folder) : null;
    const unread = place.kind === "folder" ? (entry ? entry.unread : inboxUnread) : source.unread;
    const total = place.kind === "folder" && entry ? entry.total : source.messages;
    const counts = total + (total === 1 ? " message, " : " messages, ") + (unread || 0) + " unread";
    return "Core ready · " + placeName() + " · " + mailbox.path + " · " + counts +
      (mailbox.sample ? " · sample mailbox" : "");
  }

  function showMailbox() {
    if (flashTimer) return;
    PavoAnnounce.say(status, progressText || mailboxText());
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

  // Work under way (a sync's fetch): said until it is over (null).
  function progress(text) {
    progressText = text;
    showMailbox();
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

  // Counts of a folder as the Core gave them ({id or folder, total, unread}). countsSeen counts
  // them, so that a page of the list asked before a change does not bring older counts back.
  let countsSeen = 0;
  function setCounts(counts) {
    countsSeen++;
    const id = counts.id !== undefined ? counts.id : counts.folder;
    let entry = folderOf(id);
    if (!entry) {
      entry = { id: id, name: id === "" ? "Inbox" : id.replace(/\./g, "/"), role: id === "" ? "inbox" : "", exists: true };
      folders.push(entry);
    }
    entry.total = counts.total;
    entry.unread = counts.unread;
    entry.exists = true;
    if (id === "") setBadge(counts.unread);
    renderFolders();
    showMailbox();
    countsChanged();
  }

  // Keyed updates of a container's children: an element per key, kept while its key stays.
  function keyed(container, entries, keyOf, make, update) {
    const old = new Map();
    for (const child of Array.from(container.children)) old.set(child.dataset.key, child);
    let at = container.firstChild;
    for (const entry of entries) {
      const key = keyOf(entry);
      let child = old.get(key);
      if (child) old.delete(key);
      else {
        child = make(entry);
        child.dataset.key = key;
      }
      update(child, entry);
      if (child === at) at = at.nextSibling;
      else container.insertBefore(child, at);
    }
    for (const child of old.values()) child.remove();
  }

  function folderButton(className) {
    const item = document.createElement("li");
    item.setAttribute("role", "listitem");
    const button = document.createElement("button");
    button.type = "button";
    button.className = className;
    const name = document.createElement("span");
    name.className = "mail-folder-name";
    const count = document.createElement("span");
    count.className = "mail-count";
    button.append(name, count);
    item.appendChild(button);
    return item;
  }

  function paintFolder(button, name, unread, current) {
    button.querySelector(".mail-folder-name").textContent = name;
    button.querySelector(".mail-count").textContent = unread ? String(unread) : "";
    button.setAttribute("aria-label", name + (unread ? ", " + unread + " unread" : ""));
    if (current) button.setAttribute("aria-current", "true");
    else button.removeAttribute("aria-current");
  }

  function renderFolders() {
    const entries = folders.concat([{ id: "\u0000flagged", name: "Flagged", flagged: true }]);
    keyed($("mailFolders"), entries, (entry) => entry.id, (entry) => {
      const item = folderButton("mail-folder");
      const button = item.firstChild;
      if (entry.flagged) button.dataset.view = "flagged";
      else {
        button.dataset.folder = entry.id;
        dropTarget(button, () => entry.id);
      }
      button.addEventListener("click", () => (entry.flagged ? showFlagged() : selectFolder(entry.id)));
      return item;
    }, (item, entry) => {
      const current = entry.flagged ? place.kind === "flagged" : place.kind === "folder" && place.folder === entry.id;
      paintFolder(item.firstChild, entry.name, entry.flagged ? 0 : entry.unread, current);
    });
    const entry = place.kind === "folder" ? folderOf(place.folder) : null;
    list.setAttribute("aria-label", "Messages in " + placeName());
    const own = entry && !entry.role && place.kind === "folder";
    $("mailRenameFolder").hidden = !own;
    $("mailDeleteFolder").hidden = !own;
    const role = entry ? entry.role : "";
    $("mailEmptyFolder").hidden = role !== "trash" || query !== "";
    renderMailboxes();
  }

  // The mailboxes: every inbox and every flagged message together, the Core's own Maildir
  // (unless it is the sample and an account exists), each account with its inbox's unread count.
  function localShown() {
    if (!localSample) return true;
    if (settings.sampleMailbox === "shown") return true;
    if (settings.sampleMailbox === "hidden") return false;
    return accounts.length === 0;
  }

  function renderMailboxes() {
    const box = $("accountMailboxes");
    const entries = [];
    if (accounts.length) {
      const unread = accounts.reduce((sum, entry) => sum + (entry.unread || 0), 0) +
        (localShown() ? (localUnread() || 0) : 0);
      entries.push({ key: "all-inbox", name: "All inboxes", unread: unread, unified: "inbox" });
      entries.push({ key: "all-flagged", name: "All flagged", unread: 0, unified: "flagged" });
    }
    if (localShown()) entries.push({ key: "local", name: "Local mail", unread: localUnread(), account: null });
    for (const entry of accounts) {
      entries.push({ key: "account-" + entry.id, name: entry.name, unread: entry.unread, account: entry.id });
    }
    keyed(box, entries, (entry) => entry.key, (entry) => {
      const item = folderButton("mail-folder accounts-mailbox");
      const button = item.firstChild;
      if (entry.unified) button.dataset.view = entry.unified;
      else if (entry.account) button.dataset.account = entry.account;
      button.addEventListener("click", () => {
        if (entry.unified) showUnified(entry.unified);
        else if (openMailbox) openMailbox(entry.account);
      });
      return button;
    }, (button, entry) => {
      const current = entry.unified ? place.kind === "unified" && place.view === entry.unified
        : place.kind !== "unified" && account === entry.account;
      paintFolder(button, entry.name, entry.unread, current);
    });
    box.hidden = !accounts.length;
  }

  function localUnread() {
    if (account === null && mailbox) return inboxUnread;
    return localCounts;
  }
  let localCounts = null;

  function loadFolders() {
    return request("mail.folders").then((result) => {
      folders = result.folders;
      const inbox = folderOf("");
      if (inbox) setBadge(inbox.unread);
      renderFolders();
      showMailbox();
    }, (error) => showError(error.message));
  }

  // Account counts after a change: asked of the Core once things have settled.
  let countsTimer = null;
  function countsChanged() {
    if (!accounts.length || countsTimer) return;
    countsTimer = setTimeout(() => {
      countsTimer = null;
      request("accounts.list").then((result) => {
        for (const entry of result.accounts) {
          const known = accounts.find((other) => other.id === entry.id);
          if (known) Object.assign(known, { unread: entry.unread, total: entry.total });
        }
        renderMailboxes();
      }, () => {});
    }, 500);
  }

  function formatTime(seconds) {
    if (typeof seconds !== "number") return "";
    const date = new Date(seconds * 1000);
    const now = new Date();
    if (date.toDateString() === now.toDateString())
      return date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
    return date.toLocaleDateString([], { year: "numeric", month: "short", day: "numeric" });
  }

  // The list's rows: pages asked of the Core as they come into view, kept up to KEPT_PAGES.
  // After a change the old pages stay on show until the new ones come (no flash of empty rows).
  let sourceSeq = 0;
  function newSource(old) {
    return { seq: ++sourceSeq, total: old ? old.total : 0, messages: old ? old.messages : 0,
      unread: old ? old.unread : 0, pages: new Map(), stale: old ? old.pages : null, loading: new Set(),
      loaded: false };
  }
  let source = newSource();

  function item(index) {
    if (index < 0 || index >= source.total) return undefined;
    const at = Math.floor(index / PAGE);
    const page = source.pages.get(at) || (source.stale && source.stale.get(at));
    return page ? page[index % PAGE] : undefined;
  }

  function keyOf(row) {
    if (row.key !== undefined) return row.key;
    return (row.account === undefined ? "" : String(row.account)) + "|" + row.folder + "|" +
      (row.numbers ? row.numbers[0] : row.number);
  }

  function rowId(row) {
    return (row.account ? row.account + "-" : "") + (row.folder ? row.folder.replace(/[^A-Za-z0-9_-]/g, "_") + "-" : "") +
      (row.numbers ? row.numbers[0] : row.number);
  }

  function fetchPage(offset) {
    $("mailSortNote").textContent = "";
    if (place.kind === "unified") {
      return request("mail.unified", { view: place.view, offset: offset, count: PAGE, local: localShown() })
        .then((page) => ({ rows: page.messages, total: page.total, messages: page.total, unread: page.unread }));
    }
    if (place.kind === "flagged") {
      return request("mail.flagged", { count: 500 }).then((page) => ({
        rows: offset ? [] : page.messages, total: page.messages.length, messages: page.total,
        unread: page.messages.filter((row) => row.unread).length }));
    }
    const folder = place.folder;
    const seen = countsSeen;
    return request("mail.list", { folder: folder, offset: offset, count: PAGE, sort: settings.sort,
      conversations: settings.conversations }).then((page) => {
      if (seen === countsSeen) setCounts({ id: page.folder, total: page.total, unread: page.unread });
      // What the Core could keep to: a folder whose dates are still read comes as it arrived,
      // one too large for more by date.
      $("mailSortNote").textContent = !page.complete ? "Reading dates…"
        : page.sort !== settings.sort ? "By date: this folder is too large to sort otherwise" : "";
      return { rows: page.messages, total: page.rows !== undefined ? page.rows : page.total, messages: page.total,
        unread: page.unread };
    });
  }

  function load(at) {
    const asked = source;
    asked.loading.add(at);
    fetchPage(at * PAGE).then((page) => {
      asked.loading.delete(at);
      if (asked !== source) return;
      source.total = page.total;
      source.messages = page.messages;
      source.unread = page.unread;
      source.pages.set(at, page.rows);
      source.loaded = true;
      if (source.pages.size > KEPT_PAGES) {
        const far = Array.from(source.pages.keys()).sort((a, b) => Math.abs(b - at) - Math.abs(a - at))[0];
        source.pages.delete(far);
      }
      afterLoad();
    }, (error) => {
      asked.loading.delete(at);
      if (asked === source) showError(error.message);
    });
  }

  function want(first, last) {
    if (query) return;
    if (!source.loaded && !source.loading.size) return load(0);
    for (let at = Math.floor(first / PAGE); at <= Math.floor(Math.max(first, last) / PAGE); at++) {
      if (!source.pages.has(at) && !source.loading.has(at) && at * PAGE < Math.max(source.total, 1)) load(at);
    }
  }

  // The list asked again (a change): what is shown stays until the new rows come.
  function reload() {
    if (query) return runSearch();
    source = newSource(source);
    load(0);
    rows.render();
  }

  // The list from the start (another folder or view).
  // What the rows are of: the mailbox and the place; a mailbox opened again keeps its rows.
  function placeKey() {
    return String(account) + "|" + JSON.stringify(place);
  }
  let shownKey = placeKey();

  function restart() {
    shownKey = placeKey();
    source = newSource();
    cursor = -1;
    cursorKey = null;
    chosen.clear();
    anchor = -1;
    rows.top();
    rows.render();
    showNothing();
  }

  function afterLoad() {
    // The row with the cursor may have moved (a message arrived above it).
    if (cursorKey !== null) {
      const at = cursor >= 0 ? item(cursor) : undefined;
      if (!at || keyOf(at) !== cursorKey) {
        const found = findLoaded(cursorKey);
        if (found >= 0) cursor = found;
      }
    }
    if (cursor >= source.total) cursor = source.total - 1;
    rows.render();
    paintRows();
    if (focusWanted && document.activeElement === list && rows.element(Math.max(cursor, 0))) focusList();
    if (pendingOpen && item(cursor)) {
      const focus = pendingOpen === "focus";
      pendingOpen = null;
      moveTo(cursor, "one", focus);
      openSelected();
    }
    showNothing();
    showMailbox();
    updateSelection();
  }

  function findLoaded(key) {
    for (const [at, page] of source.pages) {
      const found = page.findIndex((row) => keyOf(row) === key);
      if (found >= 0) return at * PAGE + found;
    }
    return -1;
  }

  function showNothing() {
    const empty = source.loaded && source.total === 0;
    $("mailNothing").hidden = !empty;
    $("mailNothing").textContent = query ? "No messages match “" + query + "”" : "No messages";
    list.tabIndex = source.total ? -1 : 0;
  }

  // A row of the list.
  function span(className, text) {
    const element = document.createElement("span");
    element.className = className;
    element.textContent = text;
    element.setAttribute("dir", "auto");
    return element;
  }

  // What a screen reader says for a row: read state first, as the bold type shows it.
  function rowName(row) {
    return (row.unread ? "unread, " : "") + (row.flagged ? "starred, " : "") +
      (PavoMailSafe.line(row.fromName) || "(unknown sender)") + ", " + (PavoMailSafe.line(row.subject) || "(no subject)") +
      ", " + formatTime(row.time) +
      (row.count ? ", " + row.count + " messages" : "") + (showsFolder() ? ", in " + folderName(row) : "");
  }

  function showsFolder() {
    return place.kind !== "folder" || query !== "";
  }

  function folderName(row) {
    const entry = row.account === undefined || row.account === account ? folderOf(row.folder) : null;
    const name = row.folderName !== undefined ? row.folderName
      : entry ? entry.name : (row.folder === "" ? "Inbox" : row.folder.replace(/\./g, "/"));
    // A search result of another mailbox names it.
    if (row.mailboxName) return row.mailboxName + " · " + name;
    if (row.account === undefined || place.kind !== "unified") return name;
    const owner = accounts.find((other) => other.id === row.account);
    return (owner ? owner.name : "Local mail") + " · " + name;
  }

  // A row's parts, made once per element and changed in place (a row replaced under the focus
  // would make a screen reader lose its place).
  const PARTS = ["mail-star", "mail-from", "mail-thread", "mail-date", "mail-subject", "mail-where"];
  function parts(element) {
    if (!element.pavoParts) {
      element.pavoParts = {};
      for (const name of PARTS) {
        const part = span(name, "");
        element.appendChild(part);
        element.pavoParts[name] = part;
      }
      element.pavoParts["mail-star"].setAttribute("aria-hidden", "true");
    }
    return element.pavoParts;
  }

  function setText(part, text) {
    if (part.textContent !== text) part.textContent = text;
    part.hidden = text === "";
  }

  function draw(element, row, index) {
    element.className = "mail-item" + (row && row.unread ? " unread" : "") + (row ? "" : " mail-loading");
    const shown = parts(element);
    if (!row) {
      element.id = "mail-row-" + index;
      for (const name of PARTS) setText(shown[name], name === "mail-from" ? "…" : "");
      element.setAttribute("aria-label", "Loading…");
      element.draggable = false;
      paintRow(element, row, index);
      return;
    }
    element.id = "mail-item-" + rowId(row);
    element.dataset.number = row.number;
    element.setAttribute("aria-label", rowName(row));
    element.draggable = true;
    setText(shown["mail-star"], row.flagged ? "★" : "☆");
    shown["mail-star"].classList.toggle("on", Boolean(row.flagged));
    shown["mail-star"].title = row.flagged ? "Unstar (s)" : "Star (s)";
    setText(shown["mail-from"], PavoMailSafe.line(row.fromName) || "(unknown sender)");
    setText(shown["mail-thread"], row.count ? String(row.count) : "");
    setText(shown["mail-date"], formatTime(row.time));
    setText(shown["mail-subject"], PavoMailSafe.line(row.subject) || "(no subject)");
    setText(shown["mail-where"], showsFolder() ? folderName(row) : "");
    paintRow(element, row, index);
  }

  function paintRow(element, row, index) {
    element.setAttribute("aria-selected", String(Boolean(row) && chosen.has(keyOf(row))));
    element.tabIndex = index === Math.max(cursor, 0) ? 0 : -1;
  }

  function paintRows() {
    rows.each(paintRow);
  }

  const rows = PavoMailList.create({
    scroller: $("mailScroller"), list: list, count: () => source.total, item: item, key: keyOf, draw: draw,
    want: want, pinned: () => cursor,
  });

  // Selection: the rows chosen (by key), the cursor (the row with the focus), the anchor of a
  // Shift range.
  let cursor = -1;
  let cursorKey = null;
  let anchor = -1;
  const chosen = new Set();

  function listHasFocus() {
    return list.contains(document.activeElement);
  }

  // The row with the cursor takes the focus; while the rows are still coming, once they are there.
  let focusWanted = false;
  function focusList() {
    const row = rows.element(Math.max(cursor, 0));
    (row || list).focus();
    focusWanted = !row;
  }

  // Moves the cursor to a row; mode: "one" selects it alone, "range" from the anchor, "keep"
  // leaves the selection as it is, "toggle" adds or takes it away.
  function moveTo(index, mode, focus) {
    if (index < 0 || index >= source.total) return false;
    cursor = index;
    const row = item(index);
    cursorKey = row ? keyOf(row) : null;
    if (mode === "one") {
      chosen.clear();
      if (row) chosen.add(cursorKey);
      anchor = index;
    } else if (mode === "range") {
      if (anchor < 0) anchor = index;
      chosen.clear();
      for (let at = Math.min(anchor, index); at <= Math.max(anchor, index); at++) {
        const other = item(at);
        if (other) chosen.add(keyOf(other));
      }
    } else if (mode === "toggle" && row) {
      if (chosen.has(cursorKey)) chosen.delete(cursorKey);
      else chosen.add(cursorKey);
      anchor = index;
    }
    rows.reveal(index);
    paintRows();
    updateSelection();
    if (focus) {
      const element = rows.element(index);
      if (element) element.focus();
    }
    return true;
  }

  function selectedRows() {
    const found = [];
    for (const page of source.pages.values()) for (const row of page) if (chosen.has(keyOf(row))) found.push(row);
    return found;
  }

  // The rows an action is for: those selected, else the one with the cursor.
  function targets() {
    const found = selectedRows();
    if (found.length) return found;
    const row = item(cursor);
    return row ? [row] : [];
  }

  function updateSelection() {
    const count = chosen.size;
    PavoAnnounce.say($("mailSelection"), count > 1 ? count + " selected" : "");
  }

  // The Core's requests for rows, one per mailbox and folder.
  function groups(found) {
    const by = new Map();
    for (const row of found) {
      const key = (row.account === undefined ? "" : String(row.account)) + "|" + row.folder;
      if (!by.has(key)) by.set(key, { account: row.account, folder: row.folder, numbers: [], rows: [] });
      const group = by.get(key);
      group.numbers.push(...(row.numbers || [row.number]));
      group.rows.push(row);
    }
    return Array.from(by.values());
  }

  function ask(name, group, args) {
    const body = Object.assign({ folder: group.folder, numbers: group.numbers }, args);
    if (group.account !== undefined) body.account = group.account;
    return request(name, body);
  }

  function described(found) {
    const count = found.reduce((sum, row) => sum + (row.count || 1), 0);
    return count === 1 ? "1 message" : count + " messages";
  }

  // Undo: the last action, for UNDO_MS in the notice, and with Ctrl+Z until the next one.
  let undoable = null;
  let undoTimer = null;
  // A move is news on the status line too; a mark shows in the list itself, and the notice says it.
  function offerUndo(text, undo, news) {
    undoable = undo;
    clearTimeout(undoTimer);
    $("mailUndoBar").hidden = false;
    if (news) {
      $("mailUndoText").textContent = text;
      flash(text);
    } else PavoAnnounce.say($("mailUndoText"), text);
    undoTimer = setTimeout(() => {
      $("mailUndoBar").hidden = true;
      showMailbox();
    }, UNDO_MS);
  }

  function runUndo() {
    if (!undoable) return;
    const undo = undoable;
    undoable = null;
    clearTimeout(undoTimer);
    $("mailUndoBar").hidden = true;
    undo().then(() => {
      flash("Undone.");
      reload();
      loadFolders();
    }, (error) => showError("It cannot be undone: " + error.message));
  }

  // kind: "archive" or "move" (the notice's words).
  function moveRows(found, to, kind) {
    if (!found.length) return Promise.resolve();
    const parts = groups(found).filter((group) => group.folder !== to);
    if (!parts.length) {
      flash("Already in " + (folderOf(to) ? folderOf(to).name : to) + ".");
      return Promise.resolve();
    }
    const shown = current && found.some((row) => (row.numbers || [row.number]).includes(current.number) &&
      row.folder === current.folder);
    const focused = listHasFocus() || document.activeElement === document.body;
    return Promise.all(parts.map((group) => ask("mail.move", group, { to: to }).then((result) => {
      for (const counts of result.folders) if (group.account === undefined || group.account === account) setCounts(counts);
      return { account: group.account, folder: result.to, numbers: result.moved.map((pair) => pair[1]),
        to: group.folder };
    }))).then((back) => {
      const name = folderOf(to) ? folderOf(to).name : to.replace(/\./g, "/");
      const what = found.length === 1 && !found[0].count ? "" : " " + described(found);
      chosen.clear();
      offerUndo(kind === "archive" ? "Archived" + what + " in " + name + "." : "Moved" + what + " to " + name + ".",
        () => Promise.all(back.map((group) => ask("mail.move", group, { to: group.to }))), true);
      reload();
      if (shown) {
        clearView();
        // The row that takes the moved one's place opens, as reading on would.
        pendingOpen = focused ? "focus" : "open";
      }
    }, (error) => {
      showError(error.message);
      reload();
    });
  }
  let pendingOpen = null;

  function roleFolder(role, fallback) {
    const entry = folders.find((other) => other.role === role);
    return entry ? entry.id : fallback;
  }

  function archive(found) {
    return moveRows(found, roleFolder("archive", "Archive"), "archive");
  }

  function trash(found) {
    const here = place.kind === "folder" ? folderOf(place.folder) : null;
    if (here && (here.role === "trash" || here.role === "junk")) return deleteForGood(found);
    return moveRows(found, roleFolder("trash", "Trash"), "move");
  }

  function junk(found) {
    return moveRows(found, roleFolder("junk", "Junk"), "move");
  }

  function deleteForGood(found) {
    if (!found.length) return Promise.resolve();
    return PavoMailDialog.confirm("Delete permanently?", described(found) + " will be deleted for good. This " +
      "cannot be undone.", "Delete permanently").then((yes) => {
      if (!yes) return;
      // One request a message: each is written to an account's journal before its file goes.
      const each = [];
      for (const group of groups(found)) {
        for (const number of group.numbers) {
          const body = { folder: group.folder, number: number };
          if (group.account !== undefined) body.account = group.account;
          each.push(request("mail.deletePermanently", body).then((result) => {
            if (group.account === undefined || group.account === account)
              for (const counts of result.folders) setCounts(counts);
          }));
        }
      }
      return Promise.all(each).then(() => {
        flash("Deleted " + described(found) + " permanently.");
        chosen.clear();
        clearView();
        reload();
      }, (error) => showError(error.message));
    });
  }

  function emptyFolder() {
    const entry = folderOf(place.folder);
    if (!entry) return;
    const count = entry.total || 0;
    PavoMailDialog.confirm("Empty " + entry.name + "?", "All " + count + (count === 1 ? " message" : " messages") +
      " in " + entry.name + " will be deleted for good. This cannot be undone.", "Empty " + entry.name).then((yes) => {
      if (!yes) return;
      request("mail.emptyTrash", {}).then((result) => {
        for (const counts of result.folders) setCounts(counts);
        flash(entry.name + " is empty.");
        clearView();
        reload();
      }, (error) => showError(error.message));
    });
  }

  function mark(found, read) {
    if (!found.length) return Promise.resolve();
    if (read === undefined) read = found.some((row) => row.unread);
    const parts = groups(found);
    return Promise.all(parts.map((group) => ask("mail.markRead", group, { read: read }).then((result) => {
      if (group.account === undefined || group.account === account)
        setCounts({ id: result.folder, total: result.total, unread: result.unreadTotal });
      return group;
    }))).then((done) => {
      offerUndo("Marked " + described(found) + (read ? " read." : " unread."), () =>
        Promise.all(done.map((group) => ask("mail.markRead", group, { read: !read }))));
      updateShown(found, { unread: !read });
      reload();
    }, (error) => showError(error.message));
  }

  function star(found, flagged) {
    if (!found.length) return Promise.resolve();
    if (flagged === undefined) flagged = !found.every((row) => row.flagged);
    const parts = groups(found);
    return Promise.all(parts.map((group) => ask("mail.flag", group, { flagged: flagged }).then(() => group)))
      .then((done) => {
        offerUndo((flagged ? "Starred " : "Unstarred ") + described(found) + ".", () =>
          Promise.all(done.map((group) => ask("mail.flag", group, { flagged: !flagged }))));
        updateShown(found, { flagged: flagged });
        reload();
      }, (error) => showError(error.message));
  }

  // The open message's buttons follow a change made from the list.
  function updateShown(found, change) {
    if (!current) return;
    for (const row of found) {
      if ((row.numbers || [row.number]).includes(current.number) && row.folder === current.folder) {
        for (const message of shownMessages) {
          if (change.unread !== undefined) message.unread = change.unread;
          if (change.flagged !== undefined) message.flagged = change.flagged;
          viewer.update(message);
        }
      }
    }
  }

  function chooseFolder(found) {
    if (!found.length) return;
    const foreign = found.some((row) => row.account !== undefined && row.account !== account);
    if (foreign) {
      flash("Open the message's own mailbox to move it to one of its folders.");
      return;
    }
    const here = found[0].folder;
    const options = folders.filter((entry) => entry.id !== here || found.some((row) => row.folder !== here))
      .map((entry) => ({ value: entry.id, label: entry.name }));
    PavoMailDialog.choose("Move " + described(found) + " to", "Folders", options, "Move").then((to) => {
      if (to !== null) moveRows(found, to, "move");
    });
  }

  // Dragging rows onto a folder moves them.
  let dragged = null;
  list.addEventListener("dragstart", (event) => {
    const index = rows.indexOf(event.target);
    const row = item(index);
    if (!row) return;
    if (!chosen.has(keyOf(row))) moveTo(index, "one", false);
    dragged = targets();
    event.dataTransfer.effectAllowed = "move";
    event.dataTransfer.setData("text/plain", described(dragged));
  });
  list.addEventListener("dragend", () => { dragged = null; });

  function dropTarget(button, folderId) {
    button.addEventListener("dragover", (event) => {
      if (!dragged || dragged.some((row) => row.account !== undefined && row.account !== account)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "move";
      button.classList.add("mail-drop");
    });
    button.addEventListener("dragleave", () => button.classList.remove("mail-drop"));
    button.addEventListener("drop", (event) => {
      event.preventDefault();
      button.classList.remove("mail-drop");
      if (dragged) moveRows(dragged, folderId(), "move");
      dragged = null;
    });
  }

  // Clicks: a row opens; Shift adds the range, Ctrl one row; the star stars.
  list.addEventListener("click", (event) => {
    const index = rows.indexOf(event.target);
    const row = item(index);
    if (!row) return;
    if (event.target.classList.contains("mail-star")) {
      star([row]);
      return;
    }
    if (event.shiftKey) moveTo(index, "range", true);
    else if (event.ctrlKey || event.metaKey) moveTo(index, "toggle", true);
    else {
      moveTo(index, "one", true);
      openSelected();
    }
  });

  // Folders and views.
  function selectFolder(id) {
    if (place.kind === "folder" && id === place.folder && !query) return;
    place = { kind: "folder", folder: id };
    leavePlace();
    remember();
  }

  function showFlagged() {
    place = { kind: "flagged" };
    leavePlace();
  }

  function showUnified(which) {
    place = { kind: "unified", view: which };
    leavePlace();
  }

  function leavePlace() {
    search.value = "";
    query = "";
    searchSeq++;
    clearTimeout(searchTimer);
    clearView();
    restart();
    renderFolders();
    showMailbox();
  }

  let rememberTimer = null;
  function remember() {
    clearTimeout(rememberTimer);
    rememberTimer = setTimeout(() => {
      if (place.kind !== "folder") return;
      saveSettings({ lastMailbox: account, lastFolder: place.folder });
    }, 1000);
  }

  function saveSettings(changes) {
    return request("mail.saveSettings", changes).then((result) => {
      delete result.saved;
      settings = result;
      return result;
    }, (error) => showError("The settings cannot be saved: " + error.message));
  }

  function newFolder() {
    PavoMailDialog.prompt("New folder", "Name", "", "Make folder").then((name) => {
      if (name === null) return;
      request("mail.createFolder", { name: name }).then((result) => {
        if (result.pending) flash("Making " + name + " on the server…");
        else {
          folders = result.folders;
          renderFolders();
          flash("Made the folder " + name + ".");
        }
      }, (error) => showError(error.message));
    });
  }

  function renameFolder() {
    const entry = folderOf(place.folder);
    if (!entry || entry.role) return;
    PavoMailDialog.prompt("Rename " + entry.name, "New name", entry.name, "Rename").then((name) => {
      if (name === null) return;
      request("mail.renameFolder", { folder: entry.id, name: name }).then((result) => {
        if (result.pending) {
          flash("Renaming " + entry.name + " on the server…");
          wantedFolder = result.folder;
          return;
        }
        folders = result.folders;
        flash("Renamed " + entry.name + " to " + name + ".");
        place = { kind: "folder", folder: result.folder };
        leavePlace();
        remember();
      }, (error) => showError(error.message));
    });
  }

  function deleteFolder() {
    const entry = folderOf(place.folder);
    if (!entry || entry.role) return;
    const count = entry.total || 0;
    PavoMailDialog.confirm("Delete the folder " + entry.name + "?", count
      ? "Its " + count + (count === 1 ? " message goes" : " messages go") + " to Trash, then the folder is deleted."
      : "The folder is empty; it is deleted.", "Delete folder").then((yes) => {
      if (!yes) return;
      request("mail.deleteFolder", { folder: entry.id }).then((result) => {
        if (result.pending) flash("Deleting " + entry.name + " on the server…");
        else {
          folders = result.folders;
          flash("Deleted the folder " + entry.name + ".");
        }
        place = { kind: "folder", folder: "" };
        leavePlace();
        loadFolders();
      }, (error) => showError(error.message));
    });
  }

  // Searching.
  function runSearch() {
    clearTimeout(searchTimer);
    const seq = ++searchSeq;
    const asked = query;
    const folder = place.kind === "folder" ? place.folder : "";
    return request("mail.search", { folder: folder, query: asked, count: SEARCH_PAGE, typing: true }).then((result) => {
      if (seq !== searchSeq || asked !== query) return;
      // A result of another mailbox has no number here: it is keyed by its place in the results.
      result.messages.forEach((row, at) => { if (row.number === null) row.key = "found-" + at; });
      const keep = source;
      source = newSource();
      source.stale = keep.pages;
      source.total = result.messages.length;
      source.messages = result.messages.length;
      for (let at = 0; at * PAGE < result.messages.length; at++)
        source.pages.set(at, result.messages.slice(at * PAGE, (at + 1) * PAGE));
      source.stale = null;
      source.loaded = true;
      afterLoad();
      // While typing, a common word's matches are counted only up to a limit.
      const found = result.count + (result.countLimited ? "+ results" : result.count === 1 ? " result" : " results") +
        (result.scope === "all" ? " in all folders" : "");
      showStatus(result.complete ? found + " for “" + asked + "”"
        : found + " so far · indexing, " + result.indexed + " of " + result.total + " messages…");
      if (!result.complete) searchTimer = setTimeout(runSearch, SEARCH_RETRY_MS);
    }, (error) => showError(error.message));
  }

  function onSearchInput() {
    query = search.value.trim();
    renderFolders();
    if (query) {
      cursor = -1;
      chosen.clear();
      runSearch();
    } else {
      searchSeq++;
      clearTimeout(searchTimer);
      showMailbox();
      restart();
    }
  }

  // The message view.
  let current = null;
  let shownMessages = [];
  let openKey = null;
  const moreActions = [];
  function actionsFor(message) {
    const row = rowOfMessage(message);
    return {
      toggleRead: () => mark([row], message.unread),
      archive: () => archive([row]),
      remove: () => trash([row]),
      junk: () => junk([row]),
      move: () => chooseFolder([row]),
      star: () => star([row], !message.flagged),
      more: () => [].concat(...moreActions.map((more) => more(message))),
    };
  }

  function rowOfMessage(message) {
    const row = { folder: message.folder, number: message.number, unread: message.unread, flagged: message.flagged };
    if (message.account !== undefined) row.account = message.account;
    return row;
  }

  const viewer = PavoMailView.create({
    request: request, showStatus: flash, showError: showError, formatTime: formatTime,
    get desktop() { return desktopModule(); },
    remoteContent: () => settings.remoteContent,
  });

  function desktopModule() {
    if (!desktop) desktop = _pavo.createModule("desktop");
    return desktop;
  }

  function clearView() {
    clearTimeout(readTimer);
    current = null;
    shownMessages = [];
    openKey = null;
    view.replaceChildren();
    delete view.dataset.number;
  }

  function fetchOne(row, number) {
    const body = { folder: row.folder, number: number };
    if (row.account !== undefined) body.account = row.account;
    return request("mail.fetch", body).then((message) => {
      if (row.account !== undefined) message.account = row.account;
      return message;
    });
  }

  function openSelected() {
    const row = item(cursor);
    // A row still coming opens when it is there.
    if (!row && cursor >= 0 && cursor < source.total) pendingOpen = listHasFocus() ? "focus" : "open";
    if (!row || row.number === null) return;
    const key = keyOf(row) + "|" + (row.count || 1);
    const inDrafts = (folderOf(row.folder) || {}).role === "drafts" && row.account === undefined;
    // The message asked for or shown already is not fetched again (j then Enter opens once).
    if (!inDrafts && openKey === key && !view.hidden) return;
    openKey = key;
    clearTimeout(readTimer);
    if (!inDrafts) composer.hide();
    const numbers = row.numbers || [row.number];
    Promise.all(numbers.map((number) => fetchOne(row, number))).then((messages) => {
      if (openKey !== key) return;
      if (inDrafts) {
        const message = messages[messages.length - 1];
        const fields = message.draftFields;
        composer.open({ from: fields.from, to: fields.to, cc: fields.cc, bcc: fields.bcc, subject: fields.subject,
                        body: fields.body, draftId: message.draftId, savedFiles: fields.attachments });
        return;
      }
      current = messages[messages.length - 1];
      shownMessages = messages;
      if (messages.length === 1) viewer.show(view, current, actionsFor(current));
      else viewer.showConversation(view, messages, actionsFor);
      const unread = messages.filter((message) => message.unread);
      if (unread.length) readLater(row, unread);
    }, (error) => {
      if (openKey !== key) return;
      openKey = null;
      current = null;
      composer.hide();
      viewer.showError(view, row.number, error.message);
      showError("The message cannot be shown: " + error.message);
    });
  }

  // Marking read on open: at once, after the settings' seconds (if it is still open), or never.
  function readLater(row, unread) {
    if (settings.markRead === "never") return;
    const work = () => {
      const body = { folder: row.folder, numbers: unread.map((message) => message.number), read: true };
      if (row.account !== undefined) body.account = row.account;
      request("mail.markRead", body).then((result) => {
        for (const message of unread) {
          message.unread = false;
          viewer.update(message);
        }
        if (row.account === undefined || row.account === account)
          setCounts({ id: result.folder, total: result.total, unread: result.unreadTotal });
        reload();
      }, (error) => showError(error.message));
    };
    if (settings.markRead === "delay") readTimer = setTimeout(work, settings.markReadDelay * 1000);
    else work();
  }

  function notifyNew(push) {
    if (typeof pavo_cef === "undefined" || !settings.notifications) return;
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
    if (state.account === undefined || state.account === null) {
      localSample = Boolean(state.sample);
      account = null;
    } else account = state.account;
    notice.hidden = !state.message;
    notice.textContent = state.message;
    if (state.state !== "ready") {
      mailbox = null;
      showStatus("Core ready · no mailbox");
      return;
    }
    mailbox = state;
    setCounts({ id: "", total: state.total, unread: state.unread });
    if (account === null) localCounts = state.unread;
    loadFolders().then(() => {
      const wanted = wantedFolder;
      wantedFolder = null;
      if (wanted !== null && folderOf(wanted)) place = { kind: "folder", folder: wanted };
      else if (place.kind === "folder" && !folderOf(place.folder)) place = { kind: "folder", folder: "" };
      if (placeKey() === shownKey && !query) {
        renderFolders();
        reload();
      } else leavePlace();
    });
  }

  function onPush(name, result) {
    if (name === "mail.state") applyState(result);
    else if (name === "mail.folders") {
      folders = result.folders;
      const entry = place.kind === "folder" ? folderOf(place.folder) : null;
      if (wantedFolder !== null && folderOf(wantedFolder)) {
        place = { kind: "folder", folder: wantedFolder };
        wantedFolder = null;
        leavePlace();
        remember();
      } else if (place.kind === "folder" && !entry) {
        place = { kind: "folder", folder: "" };
        leavePlace();
      }
      renderFolders();
    } else if (name === "mail.new" || name === "mail.changed") {
      if (name === "mail.new") notifyNew(result);
      setCounts(result);
      if (place.kind !== "folder" || result.folder === place.folder) reload();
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
    request("mail.settings").then((result) => {
      delete result.saved;
      settings = Object.assign({}, DEFAULTS, result);
      $("mailSort").value = settings.sort;
      if (settings.lastMailbox === null && settings.lastFolder) wantedFolder = settings.lastFolder;
      for (const listener of settingsListeners) listener(settings);
    }, () => {}).then(() => request("mail.open")).then((state) => {
      applyState(state);
      composer.recover();
    }, (error) => showError(error.message));
  }

  // Tabs: one panel shown at a time. The panels have no tabpanel role: WebKitGTK makes that a
  // scroll pane, which Orca takes for the end of the document (it finds no heading past it).
  const tabs = [];
  function addTab(button, panel, shown) {
    tabs.push({ button: button, panel: panel, shown: shown });
    button.addEventListener("click", () => showTab(button));
  }

  function showTab(button) {
    for (const tab of tabs) {
      const selected = tab.button === button;
      tab.button.setAttribute("aria-selected", String(selected));
      tab.panel.hidden = !selected;
      if (selected && tab.shown) tab.shown();
    }
  }

  function debugOn() {
    try {
      return typeof _pavo !== "undefined" && typeof _pavo.getDebug === "function" && Boolean(_pavo.getDebug());
    } catch {
      return false;
    }
  }

  const composer = PavoMailCompose.attach({
    form: $("mailComposeForm"), pane: $("mailComposePane"), view: view, tabs: $("mailDrafts"),
    result: $("mailComposeResult"), discard: $("mailDiscard"), attach: $("mailAttach"),
    files: $("mailComposeFiles"),
  }, {
    request: request, showError: showError, clearError: alerts.clear, flash: flash, desktop: desktopModule,
    showMail: () => showTab($("tabMail")), focusList: focusList,
    saved: (result) => { for (const counts of result.folders) setCounts(counts); },
  });

  // Reply, Reply all and Forward are the accounts page's buttons of the open message.
  function respond(label) {
    if (!current) return;
    const found = actionsFor(current).more().find((entry) => entry[0] === label);
    if (found) found[1]();
    else flash(label + " needs an account: this mailbox cannot send.");
  }

  function inField(target) {
    return target.closest && target.closest("input, textarea, select, [contenteditable], iframe, dialog");
  }

  // The keys of the page; in a text field only / and Escape of the search field count, and
  // Ctrl+Q everywhere.
  function onKey(event) {
    const key = event.key;
    const target = event.target;
    if (event.ctrlKey && !event.altKey && (key === "q" || key === "Q")) {
      event.preventDefault();
      quit();
      return;
    }
    if ($("mailTab").hidden || event.altKey || event.metaKey) return;
    if (target === search && !event.ctrlKey) {
      if (key === "Escape") {
        search.value = "";
        onSearchInput();
        focusList();
      } else if (key === "ArrowDown") {
        if (moveTo(0, "one", true)) openSelected();
        else list.focus();
      } else return;
      event.preventDefault();
      return;
    }
    if (key === "Escape" && !$("mailComposePane").hidden && $("mailComposePane").contains(target)) {
      composer.close();
      event.preventDefault();
      return;
    }
    if (inField(target)) return;
    if (key === "Enter" && target.closest && target.closest("button, a, summary")) return;
    const inList = listHasFocus();
    if (event.ctrlKey) {
      if (key === "z" || key === "Z") runUndo();
      else if (key === "a" && inList) {
        for (const page of source.pages.values()) for (const row of page) chosen.add(keyOf(row));
        paintRows();
        updateSelection();
      } else if ((key === "ArrowDown" || key === "ArrowUp") && inList)
        moveTo(Math.max(0, cursor + (key === "ArrowDown" ? 1 : -1)), "keep", true);
      else if (key === " " && inList) moveTo(Math.max(cursor, 0), "toggle", true);
      else return;
      event.preventDefault();
      return;
    }
    const moves = {
      ArrowDown: () => cursor + 1, j: () => cursor + 1,
      ArrowUp: () => Math.max(0, cursor - 1), k: () => Math.max(0, cursor - 1),
      Home: () => 0, End: () => source.total - 1,
      PageDown: () => Math.min(source.total - 1, cursor + rows.pageRows()),
      PageUp: () => Math.max(0, cursor - rows.pageRows()),
    };
    const found = targets();
    // Home, End and the page keys move the list only where they do not scroll a pane of text.
    if (Object.hasOwn(moves, key) && (inList || key.length === 1 || key.startsWith("Arrow"))) {
      if (event.shiftKey) moveTo(moves[key](), "range", true);
      else if (moveTo(moves[key](), "one", true)) openSelected();
    } else if (key === "Enter") {
      // Only a row the user is on opens: Enter with nothing focused does nothing.
      if (!inList) return;
      if (cursor < 0) moveTo(0, "one", true);
      openSelected();
    } else if (key === "Delete") trash(found);
    else if (key === "a") archive(found);
    else if (key === "u") mark(found);
    else if (key === "s") star(found);
    else if (key === "v") chooseFolder(found);
    else if (key === "r") respond("Reply");
    else if (key === "R") respond("Reply all");
    else if (key === "f") respond("Forward");
    else if (key === "/") search.focus();
    else if (key === "c") composer.open({});
    else if (key === "?") PavoMailDialog.keys(KEYS);
    else return;
    event.preventDefault();
  }

  function quit() {
    if (typeof pavo_cef === "undefined") return;
    try {
      pavo_cef.shutdown();
    } catch (error) {
      showError("Pavo cannot quit from here: " + error.message);
    }
  }

  addTab($("tabMail"), $("mailTab"));
  addTab($("tabShell"), shell);
  $("tabShell").hidden = !debugOn();
  $("mailCompose").addEventListener("click", () => composer.open({}));
  $("mailConnect").addEventListener("click", start);
  $("mailUndo").addEventListener("click", runUndo);
  $("mailNewFolder").addEventListener("click", newFolder);
  $("mailRenameFolder").addEventListener("click", renameFolder);
  $("mailDeleteFolder").addEventListener("click", deleteFolder);
  $("mailEmptyFolder").addEventListener("click", emptyFolder);
  $("mailSort").addEventListener("change", () => {
    saveSettings({ sort: $("mailSort").value }).then(() => restart());
  });
  search.addEventListener("input", onSearchInput);
  document.addEventListener("keydown", onKey);
  // The program's close gives the page beforeunload (and no pagehide): drafts are saved then.
  window.addEventListener("beforeunload", () => composer.saveAll());
  window.addEventListener("pagehide", () => PavoMailCore.disconnect());
  PavoMailCore.setStarter(start);
  const settingsListeners = [];
  let openMailbox = null;
  // What the accounts page (accounts.js) and the settings page (mailsettings.js) do with this
  // page: show another mailbox in it, tell it the accounts, add buttons to a message and tabs,
  // write in its composer and status line, change the settings.
  window.PavoMailPage = {
    open: (state) => {
      clearView();
      place = { kind: "folder", folder: "" };
      restart();
      if (state.account === (settings.lastMailbox === undefined ? null : settings.lastMailbox) && settings.lastFolder)
        wantedFolder = settings.lastFolder;
      applyState(state);
      saveSettings({ lastMailbox: state.account === undefined ? null : state.account,
        lastFolder: wantedFolder || "" });
    },
    // The accounts (id, name, unread), the one open, and how to open one (id or null).
    setAccounts: (list, open, opener) => {
      // The counts asked last (countsChanged) stay: the accounts page's own may be older.
      const known = new Map(accounts.map((entry) => [entry.id, entry]));
      accounts = list.map((entry) => {
        const before = known.get(entry.id);
        return { id: entry.id, name: entry.name, unread: before ? before.unread : entry.unread,
          total: before ? before.total : entry.total };
      });
      openAccount = open;
      openMailbox = opener;
      renderMailboxes();
    },
    // The mailbox to open at start: the one last used, else an account when the sample is hidden.
    startingMailbox: () => {
      if (settings.lastMailbox && accounts.some((entry) => entry.id === settings.lastMailbox)) return settings.lastMailbox;
      if (!localShown() && accounts.length && account === null) return accounts[0].id;
      return undefined;
    },
    openAccount: () => openAccount,
    // An account's mail changed (a sync brought some): its counts, and a view of every inbox.
    accountChanged: () => {
      countsChanged();
      if (place.kind === "unified") reload();
    },
    reload: () => loadFolders().then(() => reload()),
    addActions: (more) => moreActions.push(more),
    addTab: addTab,
    showTab: showTab,
    composer: () => composer,
    showStatus: showStatus,
    showMailbox: showMailbox,
    progress: progress,
    flash: flash,
    showError: showError,
    clearError: alerts.clear,
    settings: () => settings,
    saveSettings: (changes) => saveSettings(changes).then((result) => {
      if (result) {
        for (const listener of settingsListeners) listener(result);
        renderMailboxes();
        if ("conversations" in changes || "sort" in changes) restart();
      }
      return result;
    }),
    onSettings: (listener) => settingsListeners.push(listener),
  };
  // After the page's other scripts: a panel that starts the Core while the page loads keeps it.
  setTimeout(start, 0);
})();
