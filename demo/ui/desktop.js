"use strict";

// The "Desktop" section: the stored password, notifications, the launcher badge, window
// flashing, file dialogs, a log file of the page's own in the data directory (and opening it),
// the tray preference, default mail-client registration and links in the browser.
(function () {
  const section = document.createElement("section");
  section.innerHTML =
    '<h2>Desktop</h2>' +
    '<form id="pwForm">' +
    '<label>Account <input id="pwAccount" value="ann@example.org" spellcheck="false"></label> ' +
    '<label>Password <input id="pwPassword" type="password" autocomplete="off"></label> ' +
    '<button id="pwStore" type="submit">Store</button> ' +
    '<button id="pwRead" type="button">Read</button> ' +
    '<button id="pwDelete" type="button">Delete</button>' +
    '</form>' +
    '<form id="notifyForm">' +
    '<label>Title <input id="notifyTitle" value="New mail"></label> ' +
    '<label>Text <input id="notifyText" value="A message from Ann"></label> ' +
    '<button type="submit">Notify</button>' +
    '</form>' +
    '<p><label>Unread <input id="badgeCount" type="number" value="3" min="0"></label> ' +
    '<button id="badgeSet" type="button">Set badge</button> ' +
    '<button id="flashOnce" type="button">Flash once</button> ' +
    '<button id="flashUntil" type="button">Flash until focused</button></p>' +
    '<p><button id="dlgOpen" type="button">Open files…</button> ' +
    '<button id="dlgSave" type="button">Save as…</button> ' +
    '<label>Name <input id="dlgName" value="report.pdf" spellcheck="false"></label> ' +
    '<button id="dlgFolder" type="button">Save all…</button></p>' +
    '<form id="logForm">' +
    '<label>Log line <input id="logMessage" value="Hello from the page"></label> ' +
    '<button type="submit">Log to file</button> ' +
    '<button id="logOpen" type="button">Open the log file</button>' +
    '</form>' +
    '<p><label><input id="trayPref" type="checkbox"> Minimize to tray</label> ' +
    '<button id="mailDefault" type="button">Make Pavo the mail client</button> ' +
    '<button id="linkOpen" type="button">Open the project page</button></p>' +
    '<p id="desktopStatus" aria-live="polite"></p>';
  const missing = document.getElementById("missing");
  missing.parentNode.insertBefore(section, missing);

  const get = (id) => document.getElementById(id);
  const status = get("desktopStatus");
  if (typeof _pavo === "undefined" || typeof pavo_cef === "undefined") {
    section.querySelectorAll("button, input").forEach((control) => { control.disabled = true; });
    return;
  }
  const desktop = _pavo.createModule("desktop");
  const logPath = _pavo.getWritableDirectory() + "/ui-demo.log";

  function attempt(action) {
    try {
      status.textContent = action();
    } catch (error) {
      status.textContent = error.message;
    }
  }
  function dialogResult(value) {
    status.textContent = value === null ? "Nothing chosen." : "Chosen: " + [].concat(value).join(", ");
  }
  function on(id, event, action) {
    get(id).addEventListener(event, (e) => {
      e.preventDefault();
      attempt(action);
    });
  }

  // The native calls that store give no result: what they did is read back, so that a refused
  // keyring or preference store is reported as such and not as done.
  on("pwForm", "submit", () => {
    const account = get("pwAccount").value;
    const password = get("pwPassword").value;
    pavo_cef.setCredentials(account, password);
    get("pwPassword").value = "";
    return pavo_cef.getPassword(account) === password
      ? "Password stored for " + account + "."
      : "The password was not stored: the keyring refused it (see pavo-browser.log).";
  });
  on("pwRead", "click", () => {
    const password = pavo_cef.getPassword(get("pwAccount").value);
    return password === "" ? "No password stored for this account." : "A password of " + password.length + " characters is stored.";
  });
  on("pwDelete", "click", () => {
    pavo_cef.deleteCredentials(get("pwAccount").value);
    return "Stored password deleted.";
  });
  // Whether the daemon took the notification arrives later, through the show-message listeners
  // (kind 1: shown; kind 2: not shown, with the reason).
  let notifying = null;
  pavo_cef.addShowMessageListener((kind, title, reason) => {
    if (title !== notifying) return;
    notifying = null;
    if (kind === 1) status.textContent = "Notification shown.";
    else if (kind === 2) status.textContent = "The notification was not shown: " + reason;
  });
  on("notifyForm", "submit", () => {
    notifying = get("notifyTitle").value;
    pavo_cef.notify(notifying, get("notifyText").value, "", 0, "", "");
    return "Showing the notification…";
  });
  on("badgeSet", "click", () => {
    pavo_cef.updateUnreadCount(Number(get("badgeCount").value) | 0);
    return "Badge set.";
  });
  on("flashOnce", "click", () => { pavo_cef.flashIcon(false); return "Flashed."; });
  on("flashUntil", "click", () => { pavo_cef.flashIcon(true); return "Flashing until the window is focused."; });
  on("dlgOpen", "click", () => { desktop.openDialog(dialogResult, "Choose files"); return "Choosing…"; });
  on("dlgSave", "click", () => { desktop.saveDialog(dialogResult, false, "Save as", get("dlgName").value); return "Choosing…"; });
  on("dlgFolder", "click", () => { desktop.saveDialog(dialogResult, true); return "Choosing…"; });
  on("logForm", "submit", () =>
    pavo_cef.log(get("logMessage").value, logPath, "a", true) ? "Logged to " + logPath + "." : "Could not write " + logPath + ".");
  on("logOpen", "click", () => { desktop.open(logPath); return "Opened " + logPath + "."; });
  on("mailDefault", "click", () => { pavo_cef.setAsDefaultEmailClient(); return "Pavo is the mail client now."; });
  on("linkOpen", "click", () =>
    desktop.openInExternalBrowser("https://example.org/") ? "Opened in the browser." : "No browser could open it.");

  const tray = get("trayPref");
  tray.checked = desktop.getMinimizeToTray();
  tray.addEventListener("change", () => attempt(() => {
    const wanted = tray.checked;
    desktop.setMinimizeToTray(wanted);
    tray.checked = desktop.getMinimizeToTray();
    if (tray.checked !== wanted) return "The preference was not saved (see pavo-browser.log).";
    return wanted ? "Closing minimizes to the tray." : "Closing quits.";
  }));
})();
