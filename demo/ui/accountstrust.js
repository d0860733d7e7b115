"use strict";

// Certificates that do not verify: a prompt shows the server's certificate (subject, issuer,
// validity, SHA-256 fingerprint) with "Trust this certificate"; trusted, its fingerprint is kept
// with the account (pinned), and a later different one is refused by the Core with a warning.
// Also the form's advanced settings: the CA file of a private CA, with a file chooser.
(function () {
  if (typeof PavoAccounts === "undefined") return;
  const accounts = PavoAccounts;
  const element = accounts.element;
  const form = accounts.form;

  // Advanced settings: the CA file, typed or chosen.
  const advanced = element("details", { class: "accounts-advanced", id: "accountAdvanced" });
  advanced.appendChild(element("summary", {}, "Advanced settings"));
  const caRow = form.elements.caFile.closest("label");
  const browse = element("button", { type: "button", id: "accountCaBrowse" }, "Choose…");
  caRow.after(advanced);
  advanced.append(caRow, browse);
  browse.addEventListener("click", () => {
    try {
      _pavo.createModule("desktop").openDialog((paths) => {
        const path = [].concat(paths || [])[0];
        if (!path) return;
        form.elements.caFile.value = String(path);
        form.elements.caFile.dispatchEvent(new Event("change", { bubbles: true }));
      }, "Choose the CA certificate file");
    } catch (error) {
      accounts.sayError("The file dialog cannot open: " + error.message);
    }
  });
  accounts.hooks.filled.push((account) => { advanced.open = Boolean(account && account.caFile); });

  const dialog = element("dialog", { id: "accountTrustDialog", class: "mail-question accounts-trust",
    "aria-labelledby": "accountTrustTitle", "aria-describedby": "accountTrustWhy" });
  const body = element("form", { method: "dialog" });
  const title = element("h3", { id: "accountTrustTitle" });
  const why = element("p", { id: "accountTrustWhy" });
  const warning = element("p", { id: "accountTrustWarning", class: "accounts-trust-warning" });
  const facts = element("dl", { id: "accountTrustFacts", class: "accounts-trust-facts" });
  const buttons = element("p", { class: "accounts-password-buttons" });
  const cancel = element("button", { type: "submit", value: "cancel", id: "accountTrustCancel", autofocus: "" }, "Cancel");
  const trust = element("button", { type: "submit", value: "trust", id: "accountTrustOk", class: "mail-danger" },
    "Trust this certificate");
  buttons.append(cancel, " ", trust);
  body.append(title, why, warning, facts, buttons);
  dialog.appendChild(body);
  document.body.appendChild(dialog);
  dialog.addEventListener("keydown", (event) => event.stopPropagation());

  function pairs(hex) {
    return hex.toUpperCase().match(/../g).join(":");
  }

  // A promise of true when the person trusts the certificate.
  function ask(certificate, reason) {
    title.textContent = "Certificate of " + certificate.host + ":" + certificate.port;
    why.textContent = reason;
    warning.hidden = !certificate.changed;
    warning.textContent = certificate.changed ? "This is not the certificate you trusted before. Trust it only " +
      "if the provider has told you that it changed." : "";
    const rows = [["Subject", certificate.subject], ["Issuer", certificate.issuer],
      ["Valid from", certificate.notBefore], ["Valid until", certificate.notAfter],
      ["SHA-256 fingerprint", pairs(certificate.sha256)]];
    facts.replaceChildren(...[].concat(...rows.map(([name, value]) => [element("dt", {}, name),
      element("dd", { class: name.startsWith("SHA") ? "accounts-fingerprint" : "" }, value || "")])));
    dialog.returnValue = "cancel";
    return new Promise((resolve) => {
      dialog.onclose = () => resolve(dialog.returnValue === "trust");
      dialog.showModal();
      cancel.focus();
    });
  }

  // Asks about each certificate a check refused; the fingerprints trusted, or null when one is not.
  function trustAll(result) {
    const refused = [result.imap, result.smtp].filter((server) => !server.ok && server.certificate);
    const seen = new Set();
    return refused.reduce((chain, server) => chain.then((trusted) => {
      if (trusted === null || seen.has(server.certificate.sha256)) return trusted;
      seen.add(server.certificate.sha256);
      return ask(server.certificate, server.error).then((yes) => (yes ? trusted.concat(server.certificate.sha256) : null));
    }), Promise.resolve([]));
  }

  accounts.trustAll = trustAll;

  // An account whose server's certificate is refused: the same prompt, then the account is
  // saved again with the fingerprint (its password stays in the Core).
  accounts.hooks.rendered.push((item, account) => {
    if (!account.status || account.status.state !== "certificate") return;
    const button = element("button", { type: "button", class: "accounts-trust-button" }, "Check the certificate…");
    button.addEventListener("click", () => {
      accounts.check({ account: account.id }).then((result) => trustAll(result).then((trusted) => {
        if (trusted === null) return null;
        if (!trusted.length) {
          accounts.say(result.ok ? "The certificates verify now." : [result.imap, result.smtp]
            .filter((server) => !server.ok).map((server) => server.error).join(" "));
          return null;
        }
        const settings = Object.assign({}, account, { trusted: (account.trusted || []).concat(trusted) });
        delete settings.status;
        delete settings.maildir;
        return accounts.request("accounts.save", settings).then(() => accounts.load())
          .then(() => accounts.say("Trusted. Connecting…"));
      })).catch((error) => accounts.sayError(error.message, "account"));
    });
    item.append(" ", button);
  });
})();
