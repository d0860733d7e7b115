"use strict";

// The accounts page: IMAP and SMTP accounts of the demo Core (its PROTOCOL.md, accounts.*), each
// account's mailbox in the folder pane, and replying, forwarding and sending from an account's
// mailbox. Passwords go to the desktop keyring through pavo_cef (one sealed item holds
// them all, as a JSON object by account id) and to the Core's memory, never anywhere else.
(function () {
  if (typeof PavoMailPage === "undefined") return;
  const CREDENTIALS = "pavo-mail-accounts";
  const PROGRESS_FROM = 20;
  // The states of an account that keep it from its mail: each is an error the user hears once.
  const FAILED = ["password", "signin", "certificate", "network", "server", "offline", "disk"];
  const $ = (id) => document.getElementById(id);
  const request = (name, args) => PavoMailCore.request(name, args);
  const FIELDS = [
    ["name", "Account label", "text", "Work"],
    ["fullName", "Your name", "text", "Ann Example"],
    ["email", "E-mail address", "email", "ann@example.org"],
    ["signature", "Signature", "textarea", "optional: plain text put below a \"-- \" line"],
    ["imapHost", "IMAP server", "text", "found from the address when left empty"],
    ["imapPort", "IMAP port", "number", "993"],
    ["imapSecurity", "IMAP security", "select"],
    ["smtpHost", "SMTP server", "text", "found from the address when left empty"],
    ["smtpPort", "SMTP port", "number", "587"],
    ["smtpSecurity", "SMTP security", "select"],
    ["user", "User name", "text", "the address, or as found"],
    ["password", "Password", "password", ""],
    ["caFile", "Extra CA file", "text", "optional: /path/to/ca.pem, for a server with a private CA"],
  ];
  // What accountsoauth.js adds: each is called with (list item, account), (account or null when
  // the form is emptied), (account, its keyring entry when that is not a password).
  // missing: (account) at start, for an account that logs in with a password the keyring lacks.
  // settings: (the settings the form is about to save), to add its own.
  const hooks = { rendered: [], filled: [], stored: [], missing: [], settings: [] };
  let accounts = [];
  let openAccount = null;
  let editing = null;
  let replyTo = null;
  // By account id: the failed state its error was shown for, until the account is ready again.
  const alerted = new Map();

  function element(tag, attributes, text) {
    const made = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
    if (text !== undefined) made.textContent = text;
    return made;
  }

  // The page's parts.
  const tab = element("button", { type: "button", role: "tab", id: "tabAccounts", "aria-selected": "false" }, "Accounts");
  document.querySelector(".mail-tabs").appendChild(tab);
  const panel = element("div", { id: "accountsTab", class: "accounts-tab" });
  panel.hidden = true;
  panel.appendChild(element("h2", {}, "Accounts"));
  const list = element("ul", { id: "accountsList", class: "accounts-list" });
  panel.appendChild(list);
  const form = element("form", { id: "accountForm", class: "accounts-form" });
  const heading = element("h3", { id: "accountFormTitle" }, "Add an account");
  form.appendChild(heading);
  for (const [name, label, type, hint] of FIELDS) {
    const row = element("label", {}, label + " ");
    let input;
    if (type === "select") {
      input = element("select", { name: name });
      input.appendChild(element("option", { value: "tls" }, "TLS"));
      input.appendChild(element("option", { value: "starttls" }, "STARTTLS"));
    } else if (type === "textarea") {
      input = element("textarea", { name: name, rows: "3", placeholder: hint, spellcheck: "false" });
    } else {
      input = element("input", { name: name, type: type, placeholder: hint, autocomplete: "off", spellcheck: "false" });
    }
    row.appendChild(input);
    form.appendChild(row);
  }
  form.elements.smtpSecurity.value = "starttls";
  const buttons = element("p", { class: "accounts-buttons" });
  buttons.appendChild(element("button", { type: "submit", class: "mail-primary", id: "accountSave" }, "Save account"));
  const fresh = element("button", { type: "button", id: "accountNew" }, "New account");
  const remove = element("button", { type: "button", id: "accountRemove" }, "Remove account");
  remove.hidden = true;
  buttons.append(" ", fresh, " ", remove);
  form.appendChild(buttons);
  const message = element("p", { id: "accountMessage", class: "accounts-message", role: "status", "aria-live": "polite" });
  form.appendChild(message);
  panel.appendChild(form);
  $("mailRoot").insertBefore(panel, document.querySelector(".mail-status"));

  const send = element("button", { type: "button", id: "mailSend", class: "mail-primary" }, "Send");
  send.hidden = true;
  const draftButton = $("mailComposeForm").querySelector("button[type=submit]");
  draftButton.parentNode.insertBefore(send, draftButton);
  draftButton.parentNode.insertBefore(document.createTextNode(" "), draftButton);
  // A mailbox without an account can write and keep drafts, not send: it says where to go.
  const needsAccount = element("p", { id: "mailNeedsAccount", class: "mail-needs-account" }, "Add an account to send this. ");
  const toAccounts = element("a", { href: "#accounts", id: "mailNeedsAccountLink" }, "Go to Accounts");
  toAccounts.addEventListener("click", (event) => {
    event.preventDefault();
    PavoMailPage.showTab(tab);
    if (!accounts.length) fill(null);
    form.elements.name.focus();
  });
  needsAccount.appendChild(toAccounts);
  draftButton.parentNode.before(needsAccount);

  // Tabs: this one beside the page's own.
  PavoMailPage.addTab(tab, panel);

  // Passwords in the keyring.
  function storedPasswords() {
    if (typeof pavo_cef === "undefined") return {};
    try {
      const stored = JSON.parse(pavo_cef.getPassword(CREDENTIALS) || "{}");
      return stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
    } catch {
      return {};
    }
  }

  // True when the keyring gives the password back. A secret other than a text (an OAuth sign-in's
  // tokens) is kept the same way.
  function keepPassword(id, password) {
    const all = storedPasswords();
    if (password === null) delete all[id];
    else all[id] = password;
    try {
      pavo_cef.setCredentials(CREDENTIALS, JSON.stringify(all));
    } catch {
      return false;
    }
    return password === null || JSON.stringify(storedPasswords()[id]) === JSON.stringify(password);
  }

  function unlock(id, password) {
    return request("accounts.unlock", { account: id, password: password });
  }

  // Who its messages go from: the person's name and address, then the further identities.
  function identitiesOf(account) {
    if (!account) return [];
    return [{ name: account.fullName || "", email: account.email, signature: account.signature || "" }]
      .concat(account.identities || []);
  }

  // The list and the form.
  function describe(account) {
    return account.status && account.status.text ? account.status.text : "Starting…";
  }

  function render() {
    list.replaceChildren(...accounts.map((account) => {
      const item = element("li", { class: "accounts-item", "data-account": account.id,
        "data-state": (account.status && account.status.state) || "starting" });
      item.appendChild(element("strong", {}, account.name));
      item.appendChild(element("span", { class: "accounts-address" }, " " + account.email));
      item.appendChild(element("span", { class: "accounts-state" }, describe(account)));
      const edit = element("button", { type: "button" }, "Edit");
      edit.addEventListener("click", () => fill(account));
      const sync = element("button", { type: "button" }, "Sync now");
      sync.addEventListener("click", () => request("accounts.sync", { account: account.id })
        .catch((error) => sayError(error.message)));
      item.append(edit, " ", sync);
      for (const hook of hooks.rendered) hook(item, account);
      return item;
    }));
    if (!accounts.length) list.appendChild(element("li", { class: "mail-empty" }, "No account yet: add one below."));
    PavoMailPage.setAccounts(accounts, openAccount, openMailbox);
    send.hidden = openAccount === null;
    needsAccount.hidden = openAccount !== null;
    PavoMailIdentity.set(identitiesOf(accounts.find((account) => account.id === openAccount)));
  }

  function say(text) {
    message.textContent = text;
    PavoMailPage.flash(text);
  }

  // The form's own line shows an error too; the page's error bar is where it is heard.
  function sayError(text, topic) {
    message.textContent = text;
    PavoMailPage.showError(text, topic);
  }

  function fill(account) {
    editing = account ? account.id : null;
    heading.textContent = account ? "Edit " + account.name : "Add an account";
    for (const [name] of FIELDS) {
      const input = form.elements[name];
      if (name === "password") input.value = "";
      else if (account) input.value = account[name] === undefined ? "" : String(account[name]);
      else input.value = input.tagName === "SELECT" ? (name === "smtpSecurity" ? "starttls" : "tls") : "";
    }
    form.elements.password.placeholder = account ? "unchanged" : "";
    remove.hidden = !account;
    message.textContent = account ? describe(account) : "";
    for (const hook of hooks.filled) hook(account);
  }

  function load() {
    return request("accounts.list").then((result) => {
      const before = new Set(accounts.map((account) => account.id));
      accounts = result.accounts;
      render();
      return accounts.filter((account) => !before.has(account.id));
    });
  }

  function start() {
    load().then((added) => {
      const passwords = storedPasswords();
      for (const account of added) {
        if (typeof passwords[account.id] === "string") unlock(account.id, passwords[account.id]);
        else if (passwords[account.id]) for (const hook of hooks.stored) hook(account, passwords[account.id]);
        else if (account.auth !== "oauth2") for (const hook of hooks.missing) hook(account);
      }
      // The mailbox last used, or an account rather than the sample mailbox.
      const first = PavoMailPage.startingMailbox();
      if (first !== undefined) openMailbox(first);
    }, (error) => sayError("The accounts cannot be read: " + error.message));
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const settings = {};
    for (const [name, , type] of FIELDS) {
      if (name === "password") continue;
      const value = form.elements[name].value;
      settings[name] = type === "number" ? Number(value) : value;
    }
    const password = form.elements.password.value;
    if (!editing && !password) {
      sayError("The password is missing.", "account");
      return;
    }
    settings.id = editing;
    settings.passwordChanged = Boolean(password);
    for (const hook of hooks.settings) hook(settings);
    if (!settings.imapHost || !settings.smtpHost) findThenSave(settings, password);
    else checkThenSave(settings, password, []);
  });

  // Name, address and password are enough: the Core looks for the servers (autoconfig, SRV
  // records, common names), the form shows what it found, and the login check decides.
  const discoveries = new Map();

  function findThenSave(settings, password) {
    const domain = settings.email.split("@")[1] || settings.email;
    say("Looking for the servers of " + domain + "…");
    request("accounts.discover", { email: settings.email }).then((started) =>
      new Promise((resolve) => discoveries.set(started.token, resolve))).then((found) => {
      if (!found.ok) {
        sayError(found.error, "account");
        PavoMailPage.flash("The account is not saved.");
        return;
      }
      for (const kind of ["imap", "smtp"]) {
        settings[kind + "Host"] = found[kind].host;
        settings[kind + "Port"] = found[kind].port;
        settings[kind + "Security"] = found[kind].security;
      }
      const users = settings.user ? [] : [found.user].concat(found.user.includes("@") ? [found.user.split("@")[0]] : []);
      if (!settings.user) settings.user = users.shift();
      for (const name of ["imapHost", "imapPort", "imapSecurity", "smtpHost", "smtpPort", "smtpSecurity", "user"]) {
        form.elements[name].value = String(settings[name]);
      }
      say("Found " + found.imap.host + " and " + found.smtp.host + " (" + {
        autoconfig: "from the provider's configuration", srv: "from the domain's SRV records",
        guess: "by trying common names" }[found.source] + "). Checking…");
      checkThenSave(settings, password, users);
    }).catch((error) => sayError(error.message, "account"));
  }

  // The login is checked on both servers first: settings that do not work are not saved, and
  // the line says which server refused and why. A certificate that does not verify is shown
  // for the person to trust (window.PavoAccounts.trustAll), then checked again.
  const checks = new Map();

  function check(args) {
    return request("accounts.check", args).then((started) => new Promise((resolve) => checks.set(started.token, resolve)));
  }

  // users: other user names to try when the server refuses this one (a found account's
  // address, then its local part).
  function checkThenSave(settings, password, users) {
    const existing = accounts.find((entry) => entry.id === settings.id);
    if (!settings.trusted) settings.trusted = (existing && existing.trusted) || [];
    // What was found stays in sight while its login is checked.
    if (!message.textContent.endsWith("Checking…")) say("Checking…");
    const refused = (result) => {
      sayError("Not saved: " + [result.imap, result.smtp].filter((server) => !server.ok)
        .map((server) => server.error).join(" "), "account");
      PavoMailPage.flash("The account is not saved.");
    };
    check(Object.assign({}, settings, { password: password })).then((result) => {
      if (result.ok) return save(settings, password);
      if (result.imap.kind === "password" && users.length) {
        settings.user = users.shift();
        form.elements.user.value = settings.user;
        return checkThenSave(settings, password, users);
      }
      const trustAll = window.PavoAccounts.trustAll;
      if (!trustAll) return refused(result);
      return trustAll(result).then((trusted) => {
        if (trusted === null || !trusted.length) return refused(result);
        settings.trusted = settings.trusted.concat(trusted);
        return checkThenSave(settings, password, users);
      });
    }).catch((error) => sayError(error.message, "account"));
  }

  function save(settings, password) {
    say("Saving…");
    return request("accounts.save", settings).then((result) => {
      const account = result.account;
      form.elements.password.value = "";
      editing = account.id;
      remove.hidden = false;
      heading.textContent = "Edit " + account.name;
      let kept = true;
      if (password) {
        kept = keepPassword(account.id, password);
        unlock(account.id, password);
      }
      PavoMailPage.clearError("account");
      if (kept) say("Saved.");
      else sayError("Saved, but the keyring did not keep the password: it is used until Pavo closes.");
      return load();
    }).catch((error) => sayError(error.message, "account"));
  }

  fresh.addEventListener("click", () => fill(null));

  window.PavoAccounts = {
    hooks: hooks, form: form, request: request, element: element, say: say, sayError: sayError, load: load,
    keep: keepPassword, stored: storedPasswords, fill: fill, check: check,
    account: (id) => accounts.find((entry) => entry.id === id), editing: () => editing,
  };
  remove.addEventListener("click", () => {
    const id = editing;
    if (!id) return;
    request("accounts.remove", { account: id }).then((result) => {
      keepPassword(id, null);
      if (openAccount === id) openMailbox(null);
      fill(null);
      say("The account is removed; its local copy stays in " + result.maildir + ".");
      return load();
    }).catch((error) => sayError(error.message, "account"));
  });

  // Mailboxes.
  function openMailbox(id) {
    return request("accounts.open", { account: id }).then((state) => {
      openAccount = id;
      render();
      PavoMailPage.open(state);
    }, (error) => sayError(error.message));
  }

  // Pushes.
  function number(value) {
    return Number(value).toLocaleString("en-US");
  }

  function onPush(name, result) {
    const account = accounts.find((entry) => entry.id === result.account);
    if (name === "accounts.status") {
      if (account) account.status = result;
      render();
      if (editing === result.account) message.textContent = result.text;
      const topic = "account " + result.account;
      if (FAILED.includes(result.state) && alerted.get(result.account) !== result.state) {
        alerted.set(result.account, result.state);
        PavoMailPage.showError((account ? account.name + ": " : "") + result.text, topic);
      } else if (result.state === "ready") {
        alerted.delete(result.account);
        PavoMailPage.clearError(topic);
      } else if (result.state === "waiting") {
        PavoMailPage.showStatus((account ? account.name + ": " : "") + result.text);
      }
      // A sync that stopped or finished is fetching nothing now.
      if (result.state !== "connecting") PavoMailPage.progress(null);
      if (result.state === "ready") PavoMailPage.accountChanged();
    } else if (name === "accounts.progress") {
      // A fetch of a few messages is over before anyone could read about it.
      if (result.done < result.total && result.total >= PROGRESS_FROM) {
        PavoMailPage.progress("Fetching " + number(result.done) + " of " + number(result.total) +
          (result.folder === "INBOX" ? "" : " in " + result.folder) + (account ? " for " + account.name : "") + "…");
      } else PavoMailPage.progress(null);
      if (result.done === result.total) PavoMailPage.reload();
    } else if (name === "accounts.new") {
      PavoMailPage.accountChanged();
      const count = Object.values(result.folders).reduce((sum, value) => sum + value, 0);
      // The open mailbox tells of its own new mail (mail.new); other accounts tell here.
      if (result.account !== openAccount && account && typeof pavo_cef !== "undefined" &&
          PavoMailPage.settings().notifications) {
        try {
          pavo_cef.notify("New mail", account.name + ": " + count + (count === 1 ? " new message" : " new messages"),
            "", 0, "", "");
        } catch (error) {
          PavoMailPage.showStatus("Notifications are not available: " + error.message);
        }
      }
    } else if (name === "accounts.discovered") {
      const waiting = discoveries.get(result.token);
      if (waiting) {
        discoveries.delete(result.token);
        waiting(result);
      }
    } else if (name === "accounts.checked") {
      const waiting = checks.get(result.token);
      if (waiting) {
        checks.delete(result.token);
        waiting(result);
      }
    } else if (name === "accounts.folder") {
      if (result.ok) PavoMailPage.flash("Done on the server: the folder " + result.folder.replace(/\./g, "/") + ".");
      else PavoMailPage.showError((account ? account.name + ": " : "") + result.error, "folder");
    }
  }

  // The Core's pushes for accounts come as raw messages (the mail client takes only mail.*).
  PavoMailCore.listen((event, detail) => {
    if (event === "started") start();
    else if (event === "received" && detail.n === 0 && detail.a.indexOf("accounts.") === 0) {
      let result = null;
      try {
        result = JSON.parse(detail.b);
      } catch {
        return;
      }
      if (result) onPush(detail.a, result);
    }
  });

  // Replying, forwarding, archiving.
  function quoted(text) {
    return text.split("\n").map((line) => "> " + line).join("\n");
  }

  function prefixed(prefix, subject) {
    return new RegExp("^" + prefix + ":", "i").test(subject || "") ? subject : prefix + ": " + (subject || "");
  }

  function addressesOf(entries, text) {
    if (Array.isArray(entries)) return entries.map((entry) => entry.address).filter((address) => address);
    return (text || "").split(",").map((part) => part.trim()).filter((part) => part);
  }

  function own() {
    const account = accounts.find((entry) => entry.id === openAccount);
    return account ? account.email.toLowerCase() : "";
  }

  function respond(shown, mode) {
    const headers = shown.headers;
    const sender = addressesOf(headers.replyToList, headers.replyTo);
    const from = sender.length ? sender : addressesOf(headers.fromList, headers.fromAddress || headers.from);
    const intro = "On " + (headers.date || "") + ", " + (headers.from || "someone") + " wrote:\n";
    if (mode === "forward" || mode === "attach") {
      replyTo = null;
      // Inline: the text and the message's attachments; as an attachment: the whole message.
      const forward = { folder: shown.folder, number: shown.number, messageId: headers.messageId || "",
        as: mode === "forward" ? "inline" : "attachment" };
      PavoMailPage.composer().open({
        to: "", cc: "", subject: prefixed("Fwd", headers.subject), forward: forward,
        body: mode === "attach" ? "" : "\n\n---------- Forwarded message ----------\nFrom: " + (headers.from || "") +
          "\nDate: " + (headers.date || "") + "\nSubject: " + (headers.subject || "") + "\nTo: " + (headers.to || "") +
          "\n\n" + (shown.body || ""),
      });
    } else {
      const others = mode === "all"
        ? addressesOf(headers.toList, headers.to).concat(addressesOf(headers.ccList, headers.cc))
          .filter((address) => address.toLowerCase() !== own() && !from.includes(address))
        : [];
      PavoMailPage.composer().open({ to: from.join(", "), cc: others.join(", "),
        subject: prefixed("Re", headers.subject), body: "\n\n" + intro + quoted(shown.body || "") });
      replyTo = { inReplyTo: headers.messageId || "", references: headers.references || "" };
    }
    $("mailComposeForm").elements.body.setSelectionRange(0, 0);
  }

  // Only for a message of the open mailbox (a row of every inbox may be another account's).
  PavoMailPage.addActions((shown) => (shown.account !== undefined && shown.account !== openAccount ? [] : [
    ["Reply", () => respond(shown, "one")], ["Reply all", () => respond(shown, "all")],
    ["Forward", () => respond(shown, "forward")], ["Forward as attachment", () => respond(shown, "attach")],
  ]));
  $("mailCompose").addEventListener("click", () => { replyTo = null; });

  // Sending: the draft is saved, then put in the Outbox (mailoutbox.js), and the composer closes
  // at once; the message goes once the time to undo it has passed. An account without its
  // password asks for it (PavoAccounts.askPassword); cancelled, the message waits in the Outbox.
  function passwordFor(account, why) {
    if (!window.PavoAccounts.askPassword) return Promise.resolve(false);
    return window.PavoAccounts.askPassword(account, why);
  }

  send.addEventListener("click", () => {
    const result = $("mailComposeResult");
    const composer = PavoMailPage.composer();
    const thread = replyTo;
    const accountId = openAccount;
    send.disabled = true;
    PavoAnnounce.say(result, "Sending…");
    let draft = null;
    composer.saveShown().then((saved) => {
      if (!saved) throw new Error("there is no draft open.");
      draft = saved;
      return request("accounts.send", { account: accountId, draft: draft.id, identity: draft.fields.from || "",
        inReplyTo: thread ? thread.inReplyTo : "", references: thread ? thread.references : "" });
    }).then((queued) => {
      send.disabled = false;
      PavoAnnounce.say(result, "");
      if (replyTo === thread) replyTo = null;
      const fields = Object.assign({}, draft.fields, { draftId: draft.id, maildir: draft.maildir,
        savedFiles: draft.savedFiles });
      composer.sent(draft);
      PavoMailPage.clearError("send");
      if (window.PavoOutbox) window.PavoOutbox.queued(accountId, queued, fields);
      const account = accounts.find((entry) => entry.id === accountId);
      if (queued.needs === "password" && account) {
        passwordFor(account, account.email + " needs its password to send this message.").then((given) => {
          if (!given) PavoMailPage.showError("The message waits in the Outbox until the password of " +
            account.name + " is given.", "send");
        }, (error) => sayError(error.message));
      } else if (queued.needs === "signin" && account) {
        PavoMailPage.showError("The message waits in the Outbox: sign in to " + account.name +
          " on the Accounts tab.", "send");
      }
    }, (error) => {
      send.disabled = false;
      if (draft) composer.notSent(draft);
      PavoAnnounce.say(result, "");
      PavoMailPage.showError("Not sent: " + error.message + (draft ? " The message is kept in Drafts." : ""), "send");
    });
  });

  window.PavoAccounts.askFor = passwordFor;
  window.PavoAccounts.all = () => accounts;
  window.PavoAccounts.openMailbox = openMailbox;
})();
