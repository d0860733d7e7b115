"use strict";

// An account's further identities on the accounts form: each a name, an address and a plain-text
// signature, offered in the composer's From beside the account's own.
(function () {
  if (typeof PavoAccounts === "undefined") return;
  const accounts = PavoAccounts;
  const element = accounts.element;
  const box = element("fieldset", { id: "accountIdentities", class: "accounts-identities" });
  box.appendChild(element("legend", {}, "Other identities"));
  const rows = element("ul", { class: "accounts-identity-list" });
  const add = element("button", { type: "button", id: "accountIdentityAdd" }, "Add an identity");
  box.append(rows, add);
  accounts.form.elements.signature.closest("label").after(box);

  function field(label, tag, attributes, value) {
    const row = element("label", {}, label + " ");
    const input = element(tag, Object.assign({ spellcheck: "false" }, attributes));
    input.value = value || "";
    row.appendChild(input);
    return row;
  }

  function addRow(identity) {
    const item = element("li", { class: "accounts-identity" });
    const number = rows.children.length + 1;
    item.append(
      field("Name", "input", { type: "text", "data-field": "name", "aria-label": "Identity " + number + " name" },
        identity.name),
      field("Address", "input", { type: "email", "data-field": "email",
        "aria-label": "Identity " + number + " address" }, identity.email),
      field("Signature", "textarea", { rows: "2", "data-field": "signature",
        "aria-label": "Identity " + number + " signature" }, identity.signature));
    const remove = element("button", { type: "button", class: "accounts-identity-remove" }, "Remove identity");
    remove.addEventListener("click", () => {
      item.remove();
      add.focus();
    });
    item.appendChild(remove);
    rows.appendChild(item);
    return item;
  }

  add.addEventListener("click", () => addRow({}).querySelector("input").focus());

  accounts.hooks.filled.push((account) => {
    rows.replaceChildren();
    for (const identity of (account && account.identities) || []) addRow(identity);
  });

  // Rows left with no address are no identity.
  accounts.hooks.settings.push((settings) => {
    settings.identities = Array.from(rows.children, (item) => {
      const identity = {};
      for (const input of item.querySelectorAll("[data-field]")) identity[input.dataset.field] = input.value.trim();
      return identity;
    }).filter((identity) => identity.email);
  });
})();
