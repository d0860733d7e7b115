"use strict";

// The password of an account that has none in the Core (the keyring lost it, or the server
// refused the one it had) is asked for where the person is: a dialog that names the account
// and why, with "Remember in the keyring". Asked again for the same account while the dialog
// is open, the same answer serves both. An account that signs in with a provider is not asked
// here (accountsoauth.js signs it in).
(function () {
  if (typeof PavoAccounts === "undefined") return;
  const accounts = PavoAccounts;
  const element = accounts.element;
  const dialog = element("dialog", { id: "accountPasswordDialog", class: "mail-question accounts-password",
    "aria-labelledby": "accountPasswordTitle", "aria-describedby": "accountPasswordWhy" });
  const form = element("form", { method: "dialog" });
  const title = element("h3", { id: "accountPasswordTitle" });
  const why = element("p", { id: "accountPasswordWhy" });
  const passwordRow = element("label", {}, "Password ");
  const password = element("input", { type: "password", name: "password", id: "accountPasswordInput",
    autocomplete: "current-password", spellcheck: "false" });
  passwordRow.appendChild(password);
  const rememberRow = element("label", { class: "accounts-password-remember" });
  const remember = element("input", { type: "checkbox", name: "remember", id: "accountPasswordRemember" });
  remember.checked = true;
  rememberRow.append(remember, " Remember in the keyring");
  const buttons = element("p", { class: "accounts-password-buttons" });
  const cancel = element("button", { value: "cancel", type: "submit", id: "accountPasswordCancel" }, "Cancel");
  const ok = element("button", { value: "ok", type: "submit", class: "mail-primary", id: "accountPasswordOk" }, "Connect");
  buttons.append(cancel, " ", ok);
  form.append(title, why, passwordRow, rememberRow, buttons);
  dialog.appendChild(form);
  document.body.appendChild(dialog);
  // The page's keys are not for the list behind the dialog.
  dialog.addEventListener("keydown", (event) => event.stopPropagation());

  const queue = [];
  let shown = null;

  function next() {
    if (shown || !queue.length) return;
    shown = queue.shift();
    title.textContent = "Password for " + shown.account.name;
    why.textContent = shown.why;
    password.value = "";
    remember.checked = true;
    dialog.returnValue = "cancel";
    dialog.showModal();
    password.focus();
  }

  dialog.addEventListener("close", () => {
    const asked = shown;
    shown = null;
    const given = dialog.returnValue === "ok" && password.value ? password.value : null;
    password.value = "";
    if (asked) for (const done of asked.done) done(given === null ? null : { password: given, remember: remember.checked });
    next();
  });

  // A promise of {password, remember}, or null when the person cancels.
  function ask(account, reason) {
    const waiting = (shown && shown.account.id === account.id) ? shown
      : queue.find((entry) => entry.account.id === account.id);
    return new Promise((resolve) => {
      if (waiting) waiting.done.push(resolve);
      else {
        queue.push({ account: account, why: reason, done: [resolve] });
        next();
      }
    });
  }

  // Asks, hands the password to the Core and keeps it where asked; true when the Core has it.
  function provide(account, reason) {
    return ask(account, reason).then((answer) => {
      if (!answer) return false;
      return accounts.request("accounts.unlock", { account: account.id, password: answer.password }).then(() => {
        if (answer.remember && !accounts.keep(account.id, answer.password)) {
          accounts.sayError("The keyring did not keep the password of " + account.name +
            ": it is used until Pavo closes.");
        }
        return true;
      });
    });
  }

  accounts.askPassword = provide;

  // An account that is shown without its password gets a button to give it.
  accounts.hooks.rendered.push((item, account) => {
    const state = account.status && account.status.state;
    if (account.auth === "oauth2" || (state !== "locked" && state !== "password")) return;
    const button = element("button", { type: "button", class: "accounts-give-password" }, "Enter password…");
    button.addEventListener("click", () => provide(account, state === "password"
      ? "The server refused the password " + account.email + " had."
      : account.email + " needs its password to connect.").catch((error) => accounts.sayError(error.message)));
    item.append(" ", button);
  });

  // At start, an account whose password the keyring does not have is asked for it at once:
  // it needs the password to fetch mail.
  accounts.hooks.missing.push((account) => {
    provide(account, "The keyring has no password for " + account.email + ": Pavo needs it to fetch and send mail.")
      .catch((error) => accounts.sayError(error.message));
  });
})();
