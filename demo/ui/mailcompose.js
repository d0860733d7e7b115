"use strict";

// The composer: drafts opened empty, from the Drafts folder or from a mailto: link (a second
// Pavo started with one hands it over through pavo_cef), saved in the Maildir by the Core.
// Nothing is sent. A draft with text is never replaced: another link or "New message" opens a
// second draft beside it, and closing a draft with unsaved text saves it first.
window.PavoMailCompose = (function () {
  const FIELDS = ["to", "cc", "subject", "body"];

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

  function baseName(path) {
    return path.split("/").pop();
  }

  function attach(elements, services) {
    const form = elements.form;
    const drafts = [];
    // Sizes of the files given to drafts, by path.
    const sizes = new Map();
    let current = null;
    // Where the focus was before the composer opened; it goes back there when it closes.
    let returnFocus = null;

    function hasText(draft) {
      return FIELDS.some((name) => draft.fields[name]) || draft.files.length > 0;
    }

    function label(draft) {
      return (draft.fields.subject || draft.fields.to || "New message") + (draft.dirty ? " •" : "");
    }

    function renderTabs() {
      elements.tabs.hidden = drafts.length < 2;
      elements.tabs.replaceChildren(...drafts.map((draft) => {
        const tab = document.createElement("button");
        tab.type = "button";
        tab.setAttribute("role", "tab");
        tab.setAttribute("aria-selected", String(draft === current));
        tab.textContent = label(draft);
        tab.addEventListener("click", () => show(draft));
        return tab;
      }));
    }

    function fileItem(name, info) {
      const item = document.createElement("li");
      item.className = "mail-attachment";
      const label = document.createElement("bdi");
      label.className = "mail-attachment-name";
      label.textContent = name;
      const detail = document.createElement("span");
      detail.className = "mail-attachment-info";
      detail.textContent = info;
      item.append(label, " ", detail);
      return item;
    }

    function sizeText(size) {
      return size === undefined ? "" : PavoMailView.formatSize(size);
    }

    function renderFiles() {
      elements.files.replaceChildren(
        ...current.savedFiles.map((file) => fileItem(file.name, sizeText(file.size))),
        ...current.files.map((path) => fileItem(baseName(path), [sizeText(sizes.get(path)), "not saved yet"]
          .filter((text) => text).join(" · "))));
    }

    // Files from the open dialog or a drop: the Core sizes them and says at once why one cannot
    // be attached, rather than at the next save. A file already waiting for the next save is
    // not added again.
    function addFiles(draft, paths) {
      services.request("mail.fileInfo", { paths: paths }).then((result) => {
        // Closed or sent meanwhile: there is nothing to attach to.
        if (!drafts.includes(draft)) return;
        const refused = [];
        const added = [];
        for (const row of result.files) {
          if (row.error) refused.push(row.error);
          else if (!draft.files.includes(row.path) && !added.includes(row.path)) {
            sizes.set(row.path, row.size);
            added.push(row.path);
          }
        }
        if (added.length) {
          draft.files = draft.files.concat(added);
          draft.dirty = true;
          draft.note = "";
        }
        if (refused.length) services.showError(refused.join(" "), "attach");
        else services.clearError("attach");
        if (draft === current) {
          PavoAnnounce.say(elements.result, draft.note);
          renderFiles();
        }
        renderTabs();
      }, (error) => services.showError("The files cannot be attached: " + error.message, "attach"));
    }

    function show(draft) {
      if (elements.pane.hidden) returnFocus = document.activeElement;
      current = draft;
      for (const name of FIELDS) form.elements[name].value = draft.fields[name];
      PavoAnnounce.say(elements.result, draft.note);
      elements.pane.hidden = false;
      elements.view.hidden = true;
      renderTabs();
      renderFiles();
      (draft.fields.to ? (draft.fields.subject ? form.elements.body : form.elements.subject) : form.elements.to).focus();
    }

    // Opens a draft: one from the Drafts folder (draftId) where it is, else a new one, in the
    // place of the draft shown only when that one holds no text at all.
    function open(fields) {
      const known = fields.draftId && drafts.find((draft) => draft.id === fields.draftId);
      if (known) return show(known);
      const draft = { id: fields.draftId || null, dirty: false, files: [], savedFiles: [], note: "", fields: {} };
      for (const name of FIELDS) draft.fields[name] = fields[name] || "";
      // Text from a link is in no file yet: it is saved on close like typed text.
      draft.dirty = !draft.id && hasText(draft);
      if (current && !hasText(current) && !current.id) drafts[drafts.indexOf(current)] = draft;
      else drafts.push(draft);
      show(draft);
    }

    function hide() {
      const active = document.activeElement;
      const lost = !active || active === document.body || elements.pane.contains(active);
      elements.pane.hidden = true;
      elements.view.hidden = false;
      if (!lost) return;
      const back = returnFocus;
      returnFocus = null;
      if (back && back !== document.body && back.isConnected && !elements.pane.contains(back)) back.focus();
      else services.focusList();
    }

    function save(draft) {
      const asked = { draft: draft.id || "", attach: draft.files.slice() };
      for (const name of FIELDS) asked[name] = draft.fields[name];
      const edits = draft.edits;
      draft.note = "Saving…";
      if (draft === current) PavoAnnounce.say(elements.result, draft.note);
      return services.request("mail.saveDraft", asked).then((result) => {
        draft.id = result.id;
        draft.savedFiles = draft.savedFiles.concat(asked.attach.map((path) => ({ name: baseName(path), size: sizes.get(path) })));
        draft.files = draft.files.slice(asked.attach.length);
        draft.dirty = draft.edits !== edits;
        draft.note = "Draft saved";
        services.saved(result);
        services.clearError("draft");
        services.flash("Draft saved");
        if (draft === current) {
          PavoAnnounce.say(elements.result, draft.note);
          renderFiles();
        }
        renderTabs();
        return true;
      }, (error) => {
        // The error bar says why; beside the button "Saving…" must not stay.
        draft.note = "";
        draft.failure = error.message;
        if (draft === current) PavoAnnounce.say(elements.result, "");
        services.showError(error.message, "draft");
        return false;
      });
    }

    function close() {
      const draft = current;
      if (!draft) return hide();
      const closing = draft.dirty ? save(draft) : Promise.resolve(true);
      closing.then((saved) => {
        if (!saved) return;
        drafts.splice(drafts.indexOf(draft), 1);
        current = null;
        if (drafts.length) show(drafts[drafts.length - 1]);
        else hide();
      });
    }

    form.addEventListener("input", (event) => {
      if (!current || !FIELDS.includes(event.target.name)) return;
      current.fields[event.target.name] = event.target.value;
      current.dirty = true;
      current.edits = (current.edits || 0) + 1;
      current.note = "";
      PavoAnnounce.say(elements.result, "");
      renderTabs();
    });
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      if (current) save(current);
    });
    elements.discard.addEventListener("click", close);
    elements.attach.addEventListener("click", () => {
      const draft = current;
      try {
        services.desktop().openDialog((paths) => {
          if (paths === null || paths === undefined) return;
          addFiles(draft, [].concat(paths).map(String));
        }, "Attach files");
      } catch (error) {
        services.showError("The file dialog cannot open: " + error.message);
      }
    });

    // Files dragged in from the desktop. The engine gives the page's drop event no files, so
    // the program hands their paths over with the drop point; only a drop on the open composer
    // attaches them. Elsewhere the drag is refused, so that a file's address is never typed
    // into a field or opened.
    let dragInPage = false;
    document.addEventListener("dragstart", () => { dragInPage = true; });
    document.addEventListener("dragend", () => { dragInPage = false; });
    const fromOutside = (event) => !dragInPage && event.dataTransfer &&
      Array.from(event.dataTransfer.types).some((type) => type === "Files" || type === "text/uri-list");
    const onComposer = (node) => Boolean(current && node && !elements.pane.hidden && elements.pane.contains(node));
    document.addEventListener("dragover", (event) => {
      if (!fromOutside(event)) return;
      event.preventDefault();
      const here = onComposer(event.target);
      event.dataTransfer.dropEffect = here ? "copy" : "none";
      elements.pane.classList.toggle("mail-dropping", here);
    });
    document.addEventListener("dragleave", (event) => {
      if (!event.relatedTarget) elements.pane.classList.remove("mail-dropping");
    });
    document.addEventListener("drop", (event) => {
      elements.pane.classList.remove("mail-dropping");
      if (fromOutside(event)) event.preventDefault();
    });
    if (typeof _pavo !== "undefined") {
      try {
        services.desktop().addFileDropListener((paths, x, y) => {
          if (onComposer(document.elementFromPoint(x, y))) addFiles(current, paths);
        });
      } catch (error) {
        services.showError("Files dropped on the window cannot be attached: " + error.message);
      }
    }

    if (typeof pavo_cef !== "undefined") {
      try {
        pavo_cef.addSendEmailListener(function (url) {
          services.showMail();
          open(parseMailto(url));
        });
        pavo_cef.composerReady(true);
      } catch (error) {
        services.showError("Links from other programs cannot open here: " + error.message);
      }
    }
    // For sending (accounts.js): the draft shown, saved first (a save that fails rejects with
    // its reason); and its end once it is sent.
    function saveShown() {
      const draft = current;
      if (!draft) return Promise.resolve(null);
      return (draft.dirty || !draft.id ? save(draft) : Promise.resolve(true)).then((saved) => {
        if (!saved) throw new Error(draft.failure);
        return draft;
      });
    }

    function sent(draft) {
      const at = drafts.indexOf(draft);
      if (at < 0) return;
      drafts.splice(at, 1);
      if (current === draft) {
        current = null;
        if (drafts.length) show(drafts[drafts.length - 1]);
        else hide();
      } else renderTabs();
    }

    // Every draft with unsaved text is saved; the requests are queued to the Core at once, so
    // they are done even when the page goes right after (the Core drains its queue first).
    function saveAll() {
      for (const draft of drafts) if (draft.dirty) save(draft);
    }

    return { open: open, hide: hide, close: close, saveShown: saveShown, sent: sent, saveAll: saveAll };
  }

  return { parseMailto: parseMailto, attach: attach };
})();
