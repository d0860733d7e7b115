"use strict";

// The page's modal dialogs, each a <dialog> shown with showModal (the focus stays inside and
// Escape cancels): a question whose default answer is Cancel, a name to type, a folder to pick,
// the list of keys. Each returns a promise of the answer (null or false when cancelled); the
// focus goes back where it was.
window.PavoMailDialog = (function () {
  function element(tag, attributes, text) {
    const made = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
    if (text !== undefined) made.textContent = text;
    return made;
  }

  let serial = 0;

  // content(form, finish) fills the form; finish(value) closes with that answer.
  function open(title, content, cancelled) {
    const before = document.activeElement;
    const id = "mailDialogTitle" + ++serial;
    const box = element("dialog", { class: "mail-dialog", "aria-labelledby": id });
    const form = element("form", { method: "dialog" });
    form.appendChild(element("h2", { id: id }, title));
    box.appendChild(form);
    return new Promise((resolve) => {
      let answer = cancelled;
      const finish = (value) => {
        answer = value;
        box.close();
      };
      content(form, finish);
      box.addEventListener("close", () => {
        box.remove();
        if (before && before.isConnected && before.focus) before.focus();
        resolve(answer);
      });
      document.body.appendChild(box);
      box.showModal();
      const first = form.querySelector("[autofocus]");
      if (first) first.focus();
    });
  }

  function buttons(form, finish, action, danger, value) {
    const row = element("p", { class: "mail-dialog-buttons" });
    const cancel = element("button", { type: "button", autofocus: "" }, "Cancel");
    cancel.addEventListener("click", () => finish(null));
    const go = element("button", { type: "submit", class: danger ? "mail-danger" : "mail-primary" }, action);
    row.append(cancel, " ", go);
    form.appendChild(row);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      finish(value());
    });
    return { cancel: cancel, go: go };
  }

  // A question; true only when the person chose the action (Cancel has the focus).
  function confirm(title, text, action) {
    return open(title, (form, finish) => {
      form.appendChild(element("p", {}, text));
      buttons(form, finish, action, true, () => true);
    }, false).then((answer) => answer === true);
  }

  // A name typed; null when cancelled.
  function prompt(title, label, value, action) {
    return open(title, (form, finish) => {
      const field = element("input", { autocomplete: "off", spellcheck: "false", autofocus: "" });
      field.value = value || "";
      const row = element("label", { class: "mail-dialog-field" }, label + " ");
      row.appendChild(field);
      form.appendChild(row);
      const made = buttons(form, finish, action, false, () => field.value.trim() || null);
      made.cancel.removeAttribute("autofocus");
    }, null);
  }

  // One of options ({value, label}); a filter narrows the list, Enter or a double click chooses.
  function choose(title, label, options, action) {
    return open(title, (form, finish) => {
      const filter = element("input", { type: "search", autocomplete: "off", spellcheck: "false", autofocus: "",
        "aria-label": "Filter the folders" });
      const picker = element("select", { size: String(Math.min(12, Math.max(4, options.length))), "aria-label": label });
      const fill = () => {
        const words = filter.value.trim().toLowerCase();
        picker.replaceChildren(...options.filter((option) => option.label.toLowerCase().includes(words))
          .map((option) => element("option", { value: option.value }, option.label)));
        if (picker.options.length) picker.selectedIndex = 0;
      };
      fill();
      filter.addEventListener("input", fill);
      filter.addEventListener("keydown", (event) => {
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          const at = picker.selectedIndex + (event.key === "ArrowDown" ? 1 : -1);
          if (at >= 0 && at < picker.options.length) picker.selectedIndex = at;
          event.preventDefault();
        }
      });
      picker.addEventListener("dblclick", () => { if (picker.value) finish(picker.value); });
      form.append(filter, picker);
      const made = buttons(form, finish, action, false, () => (picker.selectedIndex >= 0 ? picker.value : null));
      made.cancel.removeAttribute("autofocus");
    }, null);
  }

  // The keys of the page, as [key, what it does] rows.
  function keys(rows) {
    return open("Keyboard shortcuts", (form, finish) => {
      const table = element("table", { class: "mail-keys" });
      for (const [key, what] of rows) {
        const row = element("tr");
        const cell = element("th", { scope: "row" });
        cell.appendChild(element("kbd", {}, key));
        row.append(cell, element("td", {}, what));
        table.appendChild(row);
      }
      form.appendChild(table);
      const row = element("p", { class: "mail-dialog-buttons" });
      const close = element("button", { type: "button", autofocus: "" }, "Close");
      close.addEventListener("click", () => finish(null));
      row.appendChild(close);
      form.appendChild(row);
    }, null);
  }

  return { confirm: confirm, prompt: prompt, choose: choose, keys: keys };
})();
