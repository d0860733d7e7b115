"use strict";

// What a mail gives as text is made fit to show before the page shows it: file names reduced to
// a base name of their own, one-line values bounded, and a question before opening a file that
// would run rather than show. The Core does the same; this side holds when it does not.
window.PavoMailSafe = (function () {
  // Header values are cut here (the Core cuts them too): a page of 5 MB lines stalls for seconds.
  const LINE_LIMIT = 4096;
  const NAME_LIMIT = 200;
  // Controls and the invisible characters that make a name read as another ("a\u202Efdp.exe").
  // eslint-disable-next-line no-control-regex
  const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b\u200e\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb]/g;

  function line(text, limit) {
    const value = String(text === undefined || text === null ? "" : text);
    const most = limit || LINE_LIMIT;
    return value.length > most ? value.slice(0, most) + "…" : value;
  }

  // The last part of a path only, no leading dots or "~", none of the characters file systems
  // refuse; fallback when nothing is left.
  function fileName(name, fallback) {
    let value = line(name, NAME_LIMIT * 4).replace(HIDDEN, "").replace(/\s+/g, " ");
    value = value.split(/[/\\]/).pop().replace(/[:*?"<>|]/g, "_").replace(/^[\s.~]+/, "").replace(/[\s.]+$/, "");
    if (value.length > NAME_LIMIT) {
      const dot = value.lastIndexOf(".");
      const ending = dot > 0 && value.length - dot < 16 ? value.slice(dot) : "";
      value = value.slice(0, NAME_LIMIT - ending.length) + ending;
    }
    return value || (fallback === undefined ? "attachment" : fallback);
  }

  // Asks before a file that runs is opened: resolves "open", "save" or "cancel" (the default:
  // Return, Escape and closing the dialog all cancel).
  function askBeforeRunning(name, kind) {
    return new Promise((resolve) => {
      const dialog = document.createElement("dialog");
      dialog.className = "mail-confirm";
      dialog.setAttribute("role", "alertdialog");
      dialog.setAttribute("aria-labelledby", "mailConfirmTitle");
      dialog.setAttribute("aria-describedby", "mailConfirmText");
      const title = document.createElement("h2");
      title.id = "mailConfirmTitle";
      title.textContent = "Open “" + fileName(name) + "”?";
      const text = document.createElement("p");
      text.id = "mailConfirmText";
      text.textContent = "This attachment is " + kind + ": opening it can run it as a program on this " +
        "computer. Open it only if you trust the sender and expected this file.";
      const buttons = document.createElement("p");
      buttons.className = "mail-confirm-buttons";
      let answer = "cancel";
      for (const [label, value] of [["Cancel", "cancel"], ["Save…", "save"], ["Open anyway", "open"]]) {
        const choice = document.createElement("button");
        choice.type = "button";
        choice.textContent = label;
        choice.dataset.answer = value;
        choice.addEventListener("click", () => {
          answer = value;
          dialog.close();
        });
        buttons.appendChild(choice);
      }
      dialog.append(title, text, buttons);
      dialog.addEventListener("close", () => {
        dialog.remove();
        resolve(answer);
      });
      document.body.appendChild(dialog);
      dialog.showModal();
      buttons.firstChild.focus();
    });
  }

  return { line: line, fileName: fileName, askBeforeRunning: askBeforeRunning, LINE_LIMIT: LINE_LIMIT };
})();
