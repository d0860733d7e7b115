"use strict";

// Signing in with a provider that takes OAuth 2.0 (the Core's accounts.provider, accounts.probe,
// accounts.signIn): set-up offers "Sign in with <provider>" when the address's provider is known
// to need it, or says why the password form is used instead; the sign-in page opens in the
// desktop's browser; the tokens the Core hands back are kept in the keyring beside the passwords
// (the account's entry is {"oauth": tokens}) and nowhere else; an account whose sign-in is no
// longer good gets a "Sign in again" button.
(function () {
  if (typeof PavoAccounts === "undefined") return;
  const accounts = PavoAccounts;
  const form = accounts.form;
  const element = accounts.element;
  const request = accounts.request;
  const SERVER_FIELDS = ["imapHost", "imapPort", "imapSecurity", "caFile"];
  // The sign-in waiting for its push: {flow, done(result)}.
  let waiting = null;
  let found = null;
  let lookup = 0;
  const probes = new Map();

  const row = element("div", { id: "accountOAuth", class: "accounts-oauth" });
  row.hidden = true;
  const signIn = element("button", { type: "button", id: "accountSignIn", class: "mail-primary" }, "Sign in");
  const cancel = element("button", { type: "button", id: "accountSignInCancel" }, "Cancel the sign-in");
  cancel.hidden = true;
  const note = element("p", { id: "accountOAuthNote", class: "accounts-oauth-note", "aria-live": "polite" });
  const address = element("input", { id: "accountSignInAddress", type: "text", readonly: "readonly",
    "aria-label": "Sign-in address" });
  address.hidden = true;
  row.append(signIn, " ", cancel, note, address);
  form.elements.email.closest("label").after(row);

  function browser(url) {
    try {
      if (typeof _pavo !== "undefined" && _pavo.createModule("desktop").openInExternalBrowser(url)) return true;
    } catch {
      // Shown below: the address to open by hand.
    }
    return false;
  }

  function passwordRow() {
    return form.elements.password.closest("label");
  }

  // The form's view of the provider: a button when Pavo can sign in there, else why not.
  function show(provider, why) {
    found = provider && provider.usable ? provider : null;
    signIn.hidden = !found;
    if (found) signIn.textContent = "Sign in with " + found.name;
    note.textContent = why || (found ? found.name + " asks you to sign in on its own page in your browser; " +
      "Pavo keeps no password." : provider ? provider.explanation + " Set up the account with the password form below." : "");
    row.hidden = !found && !note.textContent;
  }

  function look() {
    const asked = ++lookup;
    const email = form.elements.email.value.trim();
    const editingAccount = accounts.account(accounts.editing());
    if (editingAccount && editingAccount.auth === "oauth2") return;
    if (!email.includes("@")) {
      show(null);
      return;
    }
    request("accounts.provider", { email: email, imapHost: form.elements.imapHost.value.trim() })
      .then((result) => {
        if (asked === lookup) show(result.provider);
      }, () => {});
  }

  // A server whose AUTH= list has only OAuth mechanisms: the password form cannot work there.
  function probe() {
    const host = form.elements.imapHost.value.trim();
    const port = Number(form.elements.imapPort.value);
    if (!host || !port || found) return;
    request("accounts.probe", { imapHost: host, imapPort: port, imapSecurity: form.elements.imapSecurity.value,
      caFile: form.elements.caFile.value.trim() }).then((result) => probes.set(result.token, host), () => {});
  }

  function probed(result) {
    const host = probes.get(result.token);
    probes.delete(result.token);
    if (host === undefined || host !== form.elements.imapHost.value.trim() || found || !result.oauthOnly) return;
    const domain = form.elements.email.value.split("@")[1] || host;
    show(null, host + " takes only OAuth 2.0 sign-in (" + result.mechanisms.join(", ") + "), and Pavo knows no " +
      "provider for " + domain + ": a password will not work there. A provider can be added in " +
      "Accounts/oauth-providers.json of Pavo's data folder.");
  }

  form.elements.email.addEventListener("change", look);
  form.elements.email.addEventListener("input", look);
  for (const name of SERVER_FIELDS) form.elements[name].addEventListener("change", probe);
  form.elements.imapHost.addEventListener("change", look);

  // One sign-in: the page in the browser, then the push with the tokens.
  function run(providerId, email, then) {
    if (waiting) request("accounts.signInCancel", { flow: waiting.flow }).catch(() => {});
    return request("accounts.signIn", { provider: providerId, email: email }).then((started) => {
      address.value = started.url;
      address.hidden = browser(started.url);
      cancel.hidden = false;
      accounts.say(address.hidden ? "Continue in your browser: sign in there, then come back to Pavo."
        : "No browser could open the sign-in page: open the address below in one.");
      return new Promise((resolve) => { waiting = { flow: started.flow, done: resolve }; });
    }).then((result) => {
      cancel.hidden = true;
      address.hidden = true;
      if (!result.ok) throw new Error(result.error);
      return then(result.oauth);
    }).catch((error) => accounts.sayError(error.message, "account"));
  }

  function keep(id, tokens) {
    if (accounts.keep(id, { oauth: tokens })) return true;
    accounts.sayError("The keyring did not keep the sign-in: it is used until Pavo closes.");
    return false;
  }

  function unlock(id, tokens) {
    return request("accounts.unlock", { account: id, oauth: tokens });
  }

  signIn.addEventListener("click", () => {
    if (!found) return;
    const provider = found;
    const settings = { auth: "oauth2", provider: provider.id, id: accounts.editing() };
    for (const name of ["name", "fullName", "signature", "email", "imapHost", "imapPort", "imapSecurity", "smtpHost", "smtpPort",
      "smtpSecurity", "user", "caFile"]) {
      settings[name] = form.elements[name].value.trim();
    }
    // The provider's own servers where the form leaves them empty; its logins are the address.
    for (const [kind, server] of [["imap", provider.imap], ["smtp", provider.smtp]]) {
      if (!server || settings[kind + "Host"]) continue;
      settings[kind + "Host"] = server.host;
      settings[kind + "Port"] = server.port;
      settings[kind + "Security"] = server.security;
    }
    settings.imapPort = Number(settings.imapPort);
    settings.smtpPort = Number(settings.smtpPort);
    if (!settings.user) settings.user = settings.email;
    signIn.disabled = true;
    run(provider.id, settings.email, (tokens) => request("accounts.save", settings).then((result) => {
      const account = result.account;
      const kept = keep(account.id, tokens);
      return unlock(account.id, tokens).then(() => accounts.load()).then(() => {
        accounts.fill(accounts.account(account.id) || account);
        if (kept) accounts.say("Signed in with " + provider.name + ". Connecting…");
      });
    })).finally(() => { signIn.disabled = false; });
  });

  cancel.addEventListener("click", () => {
    if (waiting) request("accounts.signInCancel", { flow: waiting.flow }).catch(() => {});
  });

  function again(account) {
    run(account.provider, account.email, (tokens) => {
      const kept = keep(account.id, tokens);
      return unlock(account.id, tokens).then(() => {
        if (kept) accounts.say("Signed in again. Connecting…");
      });
    });
  }

  accounts.hooks.rendered.push((item, account) => {
    const state = account.status && account.status.state;
    if (account.auth !== "oauth2" || (state !== "signin" && state !== "locked")) return;
    const button = element("button", { type: "button", class: "accounts-signin" },
      state === "signin" ? "Sign in again" : "Sign in");
    button.addEventListener("click", () => again(account));
    item.append(" ", button);
  });

  // Editing an account that signs in: no password row, and what it signs in with.
  accounts.hooks.filled.push((account) => {
    const signs = Boolean(account && account.auth === "oauth2");
    passwordRow().hidden = signs;
    if (!signs) {
      look();
      return;
    }
    show(null, "Signs in in the browser; no password is kept.");
    request("accounts.provider", { email: account.email, imapHost: account.imapHost }).then((result) => {
      if (result.provider && accounts.editing() === account.id) {
        show(null, "Signs in with " + result.provider.name + " in the browser; no password is kept.");
      }
    }, () => {});
  });

  accounts.hooks.stored.push((account, stored) => {
    if (account.auth === "oauth2" && stored && typeof stored.oauth === "object") {
      unlock(account.id, stored.oauth).catch((error) => accounts.sayError(account.name + ": " + error.message));
    }
  });

  PavoMailCore.listen((event, detail) => {
    if (event !== "received" || detail.n !== 0) return;
    if (!["accounts.signedIn", "accounts.tokens", "accounts.probed"].includes(detail.a)) return;
    let result = null;
    try {
      result = JSON.parse(detail.b);
    } catch {
      return;
    }
    if (detail.a === "accounts.signedIn" && waiting && waiting.flow === result.flow) {
      const done = waiting.done;
      waiting = null;
      done(result);
    } else if (detail.a === "accounts.tokens") {
      keep(result.account, result.oauth);
    } else if (detail.a === "accounts.probed") {
      probed(result);
    }
  });
})();
