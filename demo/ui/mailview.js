"use strict";

// The message view: headers as a description list, one-line notices, the body (HTML in a
// sandboxed frame, or text with its line breaks, links and dimmed quotes), attachments with
// Open and Save, attached messages collapsed with their own headers. Text from a message is
// only ever set as textContent or given to the sanitised frame.
window.PavoMailView = (function () {
  const URL_PATTERN = /\b(?:https?:\/\/|mailto:)[^\s<>"']+[^\s<>"'.,;:!?)\]]/gi;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(text, action, className) {
    const node = element("button", className, text);
    node.type = "button";
    node.addEventListener("click", action);
    return node;
  }

  function formatSize(bytes) {
    if (bytes < 1024) return bytes + " bytes";
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(bytes < 10240 ? 1 : 0) + " KB";
    return (bytes / (1024 * 1024)).toFixed(1) + " MB";
  }

  function openLink(url, context) {
    let opened = false;
    try {
      opened = context.desktop.openInExternalBrowser(url);
    } catch (error) {
      context.showError("The link cannot be opened: " + error.message);
      return;
    }
    if (opened) context.showStatus("Opened in your browser: " + url);
    else context.showError("No browser could open " + url + ".");
  }

  // Plain text with its line breaks, quoted lines dimmed, addresses as links to the browser.
  function textBody(text, context) {
    const body = element("div", "mail-body mail-text");
    body.setAttribute("dir", "auto");
    for (const line of text.split("\n")) {
      const row = element("div", /^\s*>/.test(line) ? "mail-quote" : "mail-line");
      let at = 0;
      for (const match of line.matchAll(URL_PATTERN)) {
        row.appendChild(document.createTextNode(line.slice(at, match.index)));
        const url = match[0];
        const link = element("a", "", url);
        link.href = url;
        link.addEventListener("click", (event) => {
          event.preventDefault();
          openLink(url, context);
        });
        row.appendChild(link);
        at = match.index + url.length;
      }
      row.appendChild(document.createTextNode(line.slice(at) || (at ? "" : "\u200b")));
      body.appendChild(row);
    }
    return body;
  }

  function headerList(headers, formatTime) {
    const list = element("dl", "mail-headers");
    const add = (label, value) => {
      if (!value) return;
      list.appendChild(element("dt", "", label));
      const dd = element("dd");
      const text = element("bdi", "", PavoMailSafe.line(value));
      dd.appendChild(text);
      list.appendChild(dd);
    };
    add("From", headers.from || "(unknown sender)");
    add("To", headers.to);
    add("Cc", headers.cc);
    add("Date", headers.date || formatTime(headers.time));
    return list;
  }

  function create(context) {
    const request = context.request;
    const showStatus = context.showStatus;

    function attachmentRow(message, file) {
      const item = element("li", "mail-attachment");
      const safeName = PavoMailSafe.fileName(file.name, "");
      const name = element("bdi", "mail-attachment-name", safeName || "(unnamed)");
      item.appendChild(name);
      item.appendChild(element("span", "mail-attachment-info", file.type + " · " + formatSize(file.size)));
      const where = { folder: message.folder, number: message.number, part: file.part };
      // A file that would run is written only once the person says so (the Core asks through runs).
      const open = (confirmed) => {
        showStatus("Opening " + (safeName || "the attachment") + "…");
        request("mail.attachment", Object.assign({ action: "open", confirmed: confirmed }, where)).then((result) => {
          if (!result.path && result.runs) {
            showStatus("Asking before opening " + PavoMailSafe.fileName(result.name) + ".");
            PavoMailSafe.askBeforeRunning(result.name, result.runs).then((answer) => {
              if (answer === "open") open(true);
              else if (answer === "save") save();
              else showStatus("Not opened.");
            });
            return;
          }
          try {
            context.desktop.open(result.path);
            showStatus("Opened " + PavoMailSafe.fileName(result.name) + ".");
          } catch (error) {
            context.showError("The attachment cannot be opened: " + error.message);
          }
        }, (error) => context.showError(error.message));
      };
      const save = () => {
        try {
          context.desktop.saveDialog((path) => {
            if (path === null || path === undefined) return showStatus("Not saved.");
            request("mail.attachment", Object.assign({ action: "save", path: String(path) }, where)).then(
              (result) => showStatus("Saved " + result.path + " (" + formatSize(result.size) + ")."),
              (error) => context.showError(error.message));
          }, false, "Save attachment", PavoMailSafe.fileName(file.name));
        } catch (error) {
          context.showError("The save dialog cannot open: " + error.message);
        }
      };
      item.appendChild(button("Open", () => open(false)));
      item.appendChild(button("Save…", save));
      return item;
    }

    function htmlBody(message, shown, onAllow) {
      const prepared = PavoMailHtml.prepare(shown.html, shown.images || {}, shown.remote);
      const parts = [];
      if (prepared.remote && !shown.remote && context.remoteContent && context.remoteContent() === "never") {
        parts.push(element("p", "mail-note", "Remote content is blocked (Settings)."));
      } else if (prepared.remote && !shown.remote) {
        const bar = element("div", "mail-remote");
        bar.setAttribute("role", "status");
        bar.appendChild(element("span", "", "Remote content blocked — "));
        bar.appendChild(button("Load once", () => onAllow(false)));
        // One sender only: with several, or a Sender that differs, there is no one to remember.
        if (message.headers.fromAddress && (message.headers.fromList || []).length === 1)
          bar.appendChild(button("Always for this sender", () => onAllow(true)));
        parts.push(bar);
      }
      parts.push(PavoMailHtml.frame(prepared.html, "Message text"));
      return parts;
    }

    // The parts of one message (the one opened, or one attached to it), in order.
    function content(message, shown, redraw) {
      const parts = [];
      for (const notice of message.notices || []) parts.push(element("p", "mail-note", notice));
      const html = message.html !== null && message.html !== undefined && !shown.asText && PavoMailHtml.available();
      if (message.html !== null && message.html !== undefined) {
        const toggle = button(html ? "Show as text" : "Show as HTML", () => {
          shown.asText = !shown.asText;
          redraw();
        }, "mail-small");
        if (!PavoMailHtml.available()) {
          toggle.disabled = true;
          parts.push(element("p", "mail-note", "The HTML sanitizer is missing; this message is shown as text."));
        }
        parts.push(toggle);
      }
      if (html) {
        parts.push(...htmlBody(message, { html: message.html, images: message.images, remote: shown.remote },
          (always) => {
            shown.remote = true;
            if (always) {
              request("mail.allowRemote", { address: message.headers.fromAddress }).then(
                () => showStatus("Remote content is loaded for " + message.headers.fromAddress + " from now on."),
                (error) => context.showError(error.message));
            }
            redraw();
          }));
      } else if (message.body) {
        parts.push(textBody(message.body, context));
      } else {
        parts.push(element("p", "mail-empty", "(This message has no text.)"));
      }
      if (message.attachments.length) {
        const list = element("ul", "mail-attachments");
        list.setAttribute("aria-label", "Attachments");
        for (const file of message.attachments) list.appendChild(attachmentRow(message, file));
        parts.push(list);
      }
      for (const inner of message.messages || []) parts.push(attached(message, inner));
      return parts;
    }

    function attached(outer, inner) {
      const box = element("details", "mail-attached");
      const subject = inner.headers.subject || "(no subject)";
      box.appendChild(element("summary", "", "Attached message: " + PavoMailSafe.line(subject) +
        (inner.headers.fromName ? " — " + PavoMailSafe.line(inner.headers.fromName) : "")));
      const message = Object.assign({}, inner, { folder: outer.folder, number: outer.number });
      const shown = { asText: false, remote: false };
      const body = element("div");
      const draw = () => body.replaceChildren(headerList(inner.headers, context.formatTime),
        ...content(message, shown, draw));
      box.addEventListener("toggle", () => { if (box.open && !body.firstChild) draw(); });
      box.appendChild(body);
      return box;
    }

    // The buttons of a shown message, so that a change made elsewhere (the list, a key) shows.
    const controls = new Map();

    function tools(message, actions) {
      const row = element("div", "mail-tools");
      const toggle = button(message.unread ? "Mark read" : "Mark unread", () => actions.toggleRead(message));
      toggle.className = "mail-toggle-read";
      const starred = button("", () => actions.star(message), "mail-star-button");
      row.append(toggle, button("Archive", () => actions.archive(message)),
        button("Delete", () => actions.remove(message)));
      if (actions.junk) row.appendChild(button("Junk", () => actions.junk(message)));
      if (actions.move) row.appendChild(button("Move…", () => actions.move(message)));
      if (actions.star) row.appendChild(starred);
      for (const [label, work] of actions.more ? actions.more(message) : []) row.appendChild(button(label, work));
      controls.set(message, { toggle: toggle, star: starred });
      update(message);
      return row;
    }

    // The buttons of a shown message brought in line with its flags.
    function update(message) {
      const shown = controls.get(message);
      if (!shown) return;
      shown.toggle.textContent = message.unread ? "Mark read" : "Mark unread";
      shown.star.textContent = message.flagged ? "★ Starred" : "☆ Star";
      shown.star.setAttribute("aria-pressed", String(Boolean(message.flagged)));
    }

    // Fills the view with the message; actions: { toggleRead, archive, remove, junk, move, star }
    // buttons' work, and more(message): further [label, work] buttons (the accounts page's Reply,
    // Forward).
    function show(view, message, actions) {
      controls.clear();
      fill(view, message, actions, true);
      view.dataset.number = message.number;
      view.dataset.folder = message.folder;
    }

    function fill(box, message, actions, withSubject) {
      const shown = { asText: false, remote: Boolean(message.remoteAllowed) };
      const draw = () => {
        const head = element("header");
        if (withSubject) {
          const subject = element("h2", "", PavoMailSafe.line(message.headers.subject) || "(no subject)");
          subject.setAttribute("dir", "auto");
          head.appendChild(subject);
        }
        head.appendChild(headerList(message.headers, context.formatTime));
        const row = tools(message, actions);
        if (withSubject) row.querySelector(".mail-toggle-read").id = "mailToggleRead";
        box.replaceChildren(head, row, ...content(message, shown, draw));
      };
      draw();
    }

    // A conversation: its subject, then each message in order, the unread ones (and the
    // latest) open, the others folded to their sender and date.
    function showConversation(view, messages, actionsFor) {
      controls.clear();
      const latest = messages[messages.length - 1];
      const subject = element("h2", "", PavoMailSafe.line(latest.headers.subject) || "(no subject)");
      subject.setAttribute("dir", "auto");
      const parts = [subject, element("p", "mail-note", messages.length + " messages in this conversation")];
      for (const message of messages) {
        const box = element("details", "mail-in-thread");
        box.open = message.unread || message === latest;
        const summary = element("summary", "", (PavoMailSafe.line(message.headers.fromName || message.headers.from) ||
          "(unknown sender)") +
          " · " + (message.headers.date || context.formatTime(message.headers.time)));
        const body = element("div");
        box.append(summary, body);
        const drawn = () => { if (!body.firstChild) fill(body, message, actionsFor(message), false); };
        if (box.open) drawn();
        box.addEventListener("toggle", () => { if (box.open) drawn(); });
        parts.push(box);
      }
      view.replaceChildren(...parts);
      view.dataset.number = latest.number;
      view.dataset.folder = latest.folder;
    }

    // A message that could not be fetched: its own error, never the one shown before.
    function showError(view, number, text) {
      const head = element("header");
      head.appendChild(element("h2", "", "This message cannot be shown"));
      view.replaceChildren(head, element("p", "mail-note", text));
      view.dataset.number = number;
    }

    return { show: show, showConversation: showConversation, update: update, showError: showError };
  }

  return { create: create, formatSize: formatSize };
})();
