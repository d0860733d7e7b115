"use strict";

// The composer's recipients beyond To and Cc: the Bcc row, whose addresses get the message
// without any header naming them.
window.PavoMailRecipients = (function () {
  function extend(form) {
    const row = document.createElement("label");
    row.append("Bcc ");
    const input = document.createElement("input");
    input.name = "bcc";
    input.autocomplete = "off";
    input.spellcheck = false;
    row.appendChild(input);
    form.elements.cc.closest("label").after(row);
  }

  return { extend: extend };
})();
