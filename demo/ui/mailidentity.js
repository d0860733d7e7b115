"use strict";

// Who a message goes from: the composer's From choice among the identities of the mailbox's
// account ("Your name <address>", and the further identities), and each identity's plain-text
// signature, put in a new message below a "-- " line: above the quote of a reply or a forward,
// after the text a link brought. Choosing another identity swaps the signature while the one
// put in is still as it was.
window.PavoMailIdentity = (function () {
  const SEPARATOR = "-- \n";
  let select = null;
  let row = null;
  let identities = [];

  function block(signature) {
    return signature ? SEPARATOR + signature : "";
  }

  // An address, or "Name <address>" as a draft's From may have it.
  function find(address) {
    const text = String(address || "");
    const bracketed = /<([^<>]+)>\s*$/.exec(text);
    const wanted = (bracketed ? bracketed[1] : text).trim().toLowerCase();
    return identities.find((identity) => identity.email.toLowerCase() === wanted) || null;
  }

  function optionText(identity) {
    return identity.name ? identity.name + " <" + identity.email + ">" : identity.email;
  }

  function render() {
    if (!select) return;
    const keep = select.value;
    select.replaceChildren(...identities.map((identity) => {
      const option = document.createElement("option");
      option.value = identity.email;
      option.textContent = optionText(identity);
      return option;
    }));
    row.hidden = !identities.length;
    if (find(keep)) select.value = keep;
  }

  // The From row, above To; its select is the form's "from" field.
  function extend(form) {
    row = document.createElement("label");
    row.className = "mail-from-row";
    row.append("From ");
    select = document.createElement("select");
    select.name = "from";
    row.appendChild(select);
    form.elements.to.closest("label").before(row);
    render();
    let before = "";
    select.addEventListener("focus", () => { before = select.value; });
    select.addEventListener("change", () => {
      const body = form.elements.body;
      const old = find(before);
      const next = find(select.value);
      before = select.value;
      const swapped = swap(body.value, old ? old.signature : "", next ? next.signature : "");
      if (swapped === body.value) return;
      body.value = swapped;
      body.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }

  // [{name, email, signature}], the first the account's own; [] where there is no account.
  function set(list) {
    identities = (list || []).filter((identity) => identity && identity.email);
    render();
  }

  // The fields of a new message with the first identity and its signature.
  function prepare(fields) {
    const chosen = find(fields.from) || identities[0];
    if (!chosen) return fields;
    const prepared = Object.assign({}, fields, { from: chosen.email });
    const signature = block(chosen.signature);
    if (!signature) return prepared;
    const body = fields.body || "";
    if (!body) prepared.body = "\n\n" + signature;
    else if (body.startsWith("\n\n")) prepared.body = "\n\n" + signature + body;
    else prepared.body = body.replace(/\n*$/, "") + "\n\n" + signature;
    return prepared;
  }

  // The text with the old signature's block in place of the new one's: only where the old one
  // is found as it was put in.
  function swap(text, oldSignature, newSignature) {
    const oldBlock = block(oldSignature);
    const newBlock = block(newSignature);
    if (oldBlock === newBlock) return text;
    if (oldBlock) {
      const at = text.indexOf(oldBlock);
      if (at < 0) return text;
      const before = newBlock ? text.slice(0, at) : text.slice(0, at).replace(/\n\n$/, "");
      return before + newBlock + text.slice(at + oldBlock.length);
    }
    const quote = text.search(/\n\n(On .* wrote:\n|-{5,} Forwarded message)/);
    if (quote >= 0) return text.slice(0, quote) + "\n\n" + newBlock + text.slice(quote);
    return text.replace(/\n*$/, "") + "\n\n" + newBlock;
  }

  return { extend: extend, set: set, prepare: prepare, swap: swap, find: find,
           identities: () => identities.slice() };
})();
