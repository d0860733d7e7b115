"use strict";

// The composer's recipients beyond To and Cc: the Bcc row, whose addresses get the message
// without any header naming them; and completion in To, Cc and Bcc from the addresses of the
// person's mail (the Core's mail.complete). Each field is a combobox with a listbox of
// suggestions for the address being typed (after the last comma): Up and Down choose, Enter or
// Tab takes the one chosen, Escape closes the list; a click takes one too.
window.PavoMailRecipients = (function () {
  const FIELDS = ["to", "cc", "bcc"];
  const SHOWN = 8;

  function formatted(entry) {
    if (!entry.name) return entry.address;
    const name = /[",<>@()[\]:;\\]/.test(entry.name) ? '"' + entry.name.replace(/["\\]/g, "\\$&") + '"' : entry.name;
    return name + " <" + entry.address + ">";
  }

  function extend(form, request) {
    const row = document.createElement("label");
    row.append("Bcc ");
    const bcc = document.createElement("input");
    bcc.name = "bcc";
    bcc.autocomplete = "off";
    bcc.spellcheck = false;
    row.appendChild(bcc);
    form.elements.cc.closest("label").after(row);

    const list = document.createElement("ul");
    list.id = "mailCompleteList";
    list.className = "mail-complete";
    list.setAttribute("role", "listbox");
    list.setAttribute("aria-label", "Addresses");
    list.hidden = true;
    form.appendChild(list);
    let field = null;
    let rows = [];
    let chosen = -1;
    let asked = 0;

    for (const name of FIELDS) {
      const input = form.elements[name];
      input.setAttribute("role", "combobox");
      input.setAttribute("aria-autocomplete", "list");
      input.setAttribute("aria-expanded", "false");
      input.setAttribute("aria-controls", list.id);
      input.addEventListener("input", () => suggest(input));
      input.addEventListener("keydown", (event) => onKey(input, event));
      input.addEventListener("blur", () => setTimeout(() => { if (field === input) close(); }, 150));
    }

    // The address being typed: after the last comma, up to the caret.
    function typed(input) {
      const before = input.value.slice(0, input.selectionStart === null ? input.value.length : input.selectionStart);
      return before.slice(before.lastIndexOf(",") + 1).trim();
    }

    function suggest(input) {
      const text = typed(input);
      const ticket = ++asked;
      if (!text || text.includes("<")) return close();
      request("mail.complete", { text: text, count: SHOWN }).then((result) => {
        if (ticket !== asked || document.activeElement !== input) return;
        show(input, result.addresses);
      }, () => close());
    }

    function show(input, found) {
      field = input;
      rows = found;
      chosen = -1;
      list.replaceChildren(...found.map((entry, at) => {
        const item = document.createElement("li");
        item.id = "mailComplete-" + at;
        item.setAttribute("role", "option");
        item.setAttribute("aria-selected", "false");
        item.textContent = formatted(entry);
        // Taken on mousedown, before the field's blur closes the list.
        item.addEventListener("mousedown", (event) => {
          event.preventDefault();
          take(at);
        });
        return item;
      }));
      list.hidden = !found.length;
      if (found.length) {
        const box = input.getBoundingClientRect();
        const parent = form.getBoundingClientRect();
        list.style.left = box.left - parent.left + "px";
        list.style.top = box.bottom - parent.top + "px";
        list.style.minWidth = box.width + "px";
      }
      input.setAttribute("aria-expanded", String(Boolean(found.length)));
      input.removeAttribute("aria-activedescendant");
    }

    function close() {
      asked++;
      list.hidden = true;
      rows = [];
      chosen = -1;
      for (const name of FIELDS) {
        form.elements[name].setAttribute("aria-expanded", "false");
        form.elements[name].removeAttribute("aria-activedescendant");
      }
      field = null;
    }

    function choose(at) {
      chosen = (at + rows.length) % rows.length;
      Array.from(list.children).forEach((item, index) => item.setAttribute("aria-selected", String(index === chosen)));
      field.setAttribute("aria-activedescendant", list.children[chosen].id);
      list.children[chosen].scrollIntoView({ block: "nearest" });
    }

    // The address typed so far gives way to the one taken, and a comma waits for the next.
    function take(at) {
      const input = field;
      const entry = rows[at];
      if (!input || !entry) return;
      const caret = input.selectionStart === null ? input.value.length : input.selectionStart;
      const before = input.value.slice(0, caret);
      const start = before.lastIndexOf(",") + 1;
      const after = input.value.slice(caret).replace(/^[^,]*,?\s*/, "");
      const head = input.value.slice(0, start) + (start ? " " : "") + formatted(entry) + ", ";
      input.value = head.replace(/^\s+/, "") + after;
      const end = head.replace(/^\s+/, "").length;
      input.setSelectionRange(end, end);
      close();
      input.dispatchEvent(new Event("input", { bubbles: true }));
      close();
    }

    function onKey(input, event) {
      if (field !== input || list.hidden) {
        if (event.key === "ArrowDown" && typed(input)) suggest(input);
        return;
      }
      if (event.key === "ArrowDown" || event.key === "ArrowUp") choose(chosen + (event.key === "ArrowDown" ? 1 : -1));
      else if ((event.key === "Enter" || event.key === "Tab") && chosen >= 0) take(chosen);
      else if (event.key === "Escape") close();
      else return;
      event.preventDefault();
      // Escape here closes the list, not the composer.
      event.stopPropagation();
    }
  }

  return { extend: extend, formatted: formatted };
})();
