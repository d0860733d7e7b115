"use strict";

// The compose pane: opened empty or from a mailto: link (a second Pavo started with one hands
// it over through pavo_cef), saved as a draft in the Maildir by the Core. Nothing is sent.
window.PavoMailCompose = (function () {
  function decode(text) {
    try {
      return decodeURIComponent(text.replace(/\+/g, "%20"));
    } catch {
      return text;
    }
  }

  // The fields of a mailto: address (RFC 6068): recipients, then subject, body and cc from the
  // query; unknown fields are ignored.
  function parseMailto(url) {
    const fields = { to: "", cc: "", subject: "", body: "" };
    if (typeof url !== "string" || url.slice(0, 7).toLowerCase() !== "mailto:") return fields;
    const rest = url.slice(7);
    const question = rest.indexOf("?");
    const recipients = [decode(question < 0 ? rest : rest.slice(0, question))];
    if (question >= 0) {
      for (const pair of rest.slice(question + 1).split("&")) {
        const equals = pair.indexOf("=");
        const key = decode(equals < 0 ? pair : pair.slice(0, equals)).toLowerCase();
        const value = equals < 0 ? "" : decode(pair.slice(equals + 1));
        if (key === "to") recipients.push(value);
        else if (key === "cc" || key === "subject" || key === "body") fields[key] = value;
      }
    }
    fields.to = recipients.filter((text) => text).join(", ");
    return fields;
  }

  function attach(elements, request, showStatus) {
    const form = elements.form;

    function open(fields) {
      form.elements.to.value = fields.to || "";
      form.elements.cc.value = fields.cc || "";
      form.elements.subject.value = fields.subject || "";
      form.elements.body.value = fields.body || "";
      elements.result.textContent = "";
      elements.pane.hidden = false;
      elements.view.hidden = true;
      (fields.to ? form.elements.subject : form.elements.to).focus();
    }

    function close() {
      elements.pane.hidden = true;
      elements.view.hidden = false;
    }

    form.addEventListener("submit", function (event) {
      event.preventDefault();
      const draft = {
        to: form.elements.to.value, cc: form.elements.cc.value,
        subject: form.elements.subject.value, body: form.elements.body.value,
      };
      elements.result.textContent = "Saving…";
      request("mail.saveDraft", draft).then(function (result) {
        elements.result.textContent = "Saved as a draft: " + result.draft;
        showStatus("Draft saved.");
      }, function (error) {
        elements.result.textContent = error.message;
      });
    });
    elements.discard.addEventListener("click", close);

    if (typeof pavo_cef !== "undefined") {
      try {
        pavo_cef.addSendEmailListener(function (url) { open(parseMailto(url)); });
        pavo_cef.composerReady(true);
      } catch (error) {
        showStatus("Links from other programs cannot open here: " + error.message);
      }
    }
    return { open: open, close: close };
  }

  return { parseMailto: parseMailto, attach: attach };
})();
