"use strict";

// The composer: drafts opened empty, from the Drafts folder or from a mailto: link (a second
// Pavo started with one hands it over through pavo_cef), saved in the Maildir by the Core.
// A draft with text is never replaced: another link or "New message" opens a second draft
// beside it, and closing a draft with unsaved text saves it first.
//
// What is typed is never lost: each draft saves itself (one file, replaced in place) at most
// SAVE_AFTER_MS after a change, also while typing goes on, so a crash costs less than two
// seconds of typing. Saving reads the fields and never writes them, so the caret, the selection
// and the scroll stay. The Core records the open composers, and after a crash the page opens
// them again (recover). A save that fails says so and is tried again; the text stays.
window.PavoMailCompose = (function () {
  const FIELDS = ["from", "to", "cc", "bcc", "subject", "body"];
  const SAVE_AFTER_MS = 1500;
  const RETRY_MS = 5000;
  // A save that takes longer is said to be slow.
  const SLOW_MS = 3000;
  const RECOVERED = "A message you were writing was recovered.";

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

  function clock(date) {
    return date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  }

  function attach(elements, services) {
    const form = elements.form;
    PavoMailIdentity.extend(form);
    PavoMailRecipients.extend(form, services.request);
    const drafts = [];
    // Where the draft's own saving stands; not a live region: a line every few seconds would
    // talk over the typing. A failure is heard through the error bar.
    const autosaved = document.createElement("span");
    autosaved.id = "mailComposeAutosave";
    autosaved.className = "mail-autosave";
    elements.result.after(" ", autosaved);
    const discard = document.createElement("button");
    discard.type = "button";
    discard.id = "mailDiscardDraft";
    discard.textContent = "Discard…";
    elements.discard.after(" ", discard);
    let recovering = null;
    // Sizes of the files given to drafts, by path.
    const sizes = new Map();
    let current = null;
    // Where the focus was before the composer opened; it goes back there when it closes.
    let returnFocus = null;

    // The From chosen and a signature put in alone are no text of the person's.
    function hasText(draft) {
      return FIELDS.some((name) => name !== "from" && draft.fields[name] &&
        !(name === "body" && draft.fields.body === draft.blankBody)) || draft.files.length > 0 ||
        draft.savedFiles.length > 0;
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

    function fileItem(name, info, remove) {
      const item = document.createElement("li");
      item.className = "mail-attachment";
      const label = document.createElement("bdi");
      label.className = "mail-attachment-name";
      label.textContent = name;
      const detail = document.createElement("span");
      detail.className = "mail-attachment-info";
      detail.textContent = info;
      item.append(label, " ", detail);
      const button = document.createElement("button");
      button.type = "button";
      button.className = "mail-attachment-remove";
      button.textContent = "Remove";
      button.setAttribute("aria-label", "Remove " + name);
      button.addEventListener("click", () => {
        remove();
        current.dirty = true;
        current.edits++;
        renderFiles();
        renderTabs();
        changed(current);
        form.elements.body.focus();
      });
      item.append(" ", button);
      return item;
    }

    function sizeText(size) {
      return size === undefined ? "" : PavoMailView.formatSize(size);
    }

    function renderFiles() {
      // A file removed from the draft goes with its next save.
      const draft = current;
      elements.files.replaceChildren(
        ...draft.savedFiles.filter((file) => !file.removed).map((file) => fileItem(file.name, sizeText(file.size),
          () => { file.removed = true; })),
        ...draft.files.map((path) => fileItem(baseName(path), [sizeText(sizes.get(path)), "not saved yet"]
          .filter((text) => text).join(" · "), () => { draft.files = draft.files.filter((other) => other !== path); })));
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
          changed(draft);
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

    function showSaving(draft) {
      if (draft !== current) return;
      autosaved.textContent = draft.saveState || "";
      autosaved.classList.toggle("mail-autosave-failed", Boolean(draft.failure));
    }

    function show(draft) {
      if (elements.pane.hidden) returnFocus = document.activeElement;
      current = draft;
      for (const name of FIELDS) {
        form.elements[name].value = draft.fields[name];
        form.elements[name].readOnly = Boolean(draft.sending);
      }
      PavoAnnounce.say(elements.result, draft.note);
      showSaving(draft);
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
      const given = fields;
      if (!fields.draftId) fields = PavoMailIdentity.prepare(fields);
      const draft = { id: fields.draftId || null, maildir: fields.maildir || null, dirty: false, files: [],
                      savedFiles: fields.savedFiles || [], note: fields.note || "", fields: {}, edits: 0,
                      timer: null, saving: 0, creating: null, held: false, forward: fields.forward || null };
      for (const name of FIELDS) draft.fields[name] = fields[name] || "";
      if (!draft.id && !given.body) draft.blankBody = draft.fields.body;
      // Text from a link is in no file yet: it is saved like typed text.
      draft.dirty = !draft.id && hasText(draft);
      if (current && !hasText(current) && !current.id) {
        forget(current);
        drafts[drafts.indexOf(current)] = draft;
      } else drafts.push(draft);
      show(draft);
      if (draft.dirty) changed(draft);
    }

    // The Core keeps the list of open composers, so that they open again after a crash.
    function record() {
      const open = drafts.filter((draft) => draft.id).map((draft) => ({ maildir: draft.maildir, draft: draft.id }));
      services.request("mail.composers", { composers: open.filter((entry) => entry.maildir) }).then(
        () => services.clearError("composers"),
        (error) => services.showError("The open messages cannot be noted for recovery: " + error.message,
          "composers"));
    }

    // A change to save: the first one not yet saved sets the time.
    function changed(draft) {
      if (!draft.timer) draft.timer = setTimeout(() => autosave(draft), SAVE_AFTER_MS);
    }

    function autosave(draft) {
      draft.timer = null;
      if (!drafts.includes(draft) || draft.sending || !draft.dirty) return;
      // One save at a time; the one running looks for changes made meanwhile when it ends.
      if (draft.saving) return;
      save(draft, true);
    }

    function forget(draft) {
      clearTimeout(draft.timer);
      draft.timer = null;
      draft.gone = true;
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

    // Saves the draft as it is now; quiet (an autosave) or asked for (Save, close, send). The
    // first save gives the draft its id: until it answers, no other save goes, or there would
    // be two drafts. True when saved.
    function save(draft, quiet) {
      if (!draft.id && draft.creating) return draft.creating.then(() => save(draft, quiet));
      const saving = saveNow(draft, quiet);
      if (!draft.id) {
        draft.creating = saving;
        saving.then(() => { draft.creating = null; });
      }
      return saving;
    }

    function saveNow(draft, quiet) {
      const removing = draft.savedFiles.filter((file) => file.removed);
      const asked = { draft: draft.id || "", attach: draft.files.slice(), autosave: quiet,
                      remove: removing.map((file) => draft.savedFiles.indexOf(file)) };
      if (draft.maildir) asked.maildir = draft.maildir;
      // The message forwarded gives its files to the draft's first save.
      if (!draft.id && draft.forward) asked.forward = draft.forward;
      for (const name of FIELDS) asked[name] = draft.fields[name];
      const edits = draft.edits;
      const first = !draft.id;
      draft.saving++;
      if (!quiet) {
        draft.note = "Saving…";
        if (draft === current) PavoAnnounce.say(elements.result, draft.note);
      }
      const slow = setTimeout(() => {
        draft.saveState = "Still saving… your text stays here.";
        showSaving(draft);
      }, SLOW_MS);
      return services.request("mail.saveDraft", asked).then((result) => {
        draft.id = result.id;
        draft.maildir = result.maildir || draft.maildir;
        draft.held = quiet;
        draft.savedFiles = draft.savedFiles.filter((file) => !removing.includes(file))
          .concat(result.forwarded || [], asked.attach.map((path) => ({ name: baseName(path), size: sizes.get(path) })));
        if (asked.forward) draft.forward = null;
        draft.files = draft.files.filter((path) => !asked.attach.includes(path));
        draft.dirty = draft.edits !== edits;
        draft.saveState = "Saved at " + clock(new Date());
        if (draft.failure) services.clearError("draft");
        draft.failure = null;
        services.saved(result);
        if (!quiet) {
          draft.note = "Draft saved";
          services.flash("Draft saved");
          if (draft === current) PavoAnnounce.say(elements.result, draft.note);
        }
        if (draft === current) renderFiles();
        renderTabs();
        if (first) record();
        return true;
      }, (error) => {
        // The error bar says why; beside the button "Saving…" must not stay.
        if (!quiet) draft.note = "";
        if (draft === current && !quiet) PavoAnnounce.say(elements.result, "");
        // Saving on its own, the same failure again is not said again; a save asked for is answered.
        if (!quiet || draft.failure !== error.message) {
          services.showError(error.message + " Your text stays in the composer.", "draft");
        }
        draft.failure = error.message;
        draft.saveState = error.message + " Trying again…";
        draft.dirty = true;
        return false;
      }).then((saved) => {
        clearTimeout(slow);
        draft.saving--;
        showSaving(draft);
        if (draft.dirty && !draft.timer && !draft.gone && !draft.sending) {
          draft.timer = setTimeout(() => autosave(draft), saved ? 0 : RETRY_MS);
        }
        return saved;
      });
    }

    function removeDraft(draft) {
      forget(draft);
      const at = drafts.indexOf(draft);
      if (at >= 0) drafts.splice(at, 1);
      if (current === draft) {
        current = null;
        if (drafts.length) show(drafts[drafts.length - 1]);
        else hide();
      } else renderTabs();
      record();
    }

    // Closing keeps the draft: what is not saved yet is, and a text held back from the server
    // while it was being written goes with the next sync.
    function close() {
      const draft = current;
      if (!draft) return hide();
      clearTimeout(draft.timer);
      draft.timer = null;
      const closing = draft.dirty || draft.held ? save(draft, false) : Promise.resolve(true);
      closing.then((saved) => {
        if (saved && drafts.includes(draft)) removeDraft(draft);
      });
    }

    // Discarding asks first (Cancel is the default), then the draft goes from Drafts too.
    const question = document.createElement("dialog");
    question.className = "mail-question";
    question.setAttribute("aria-labelledby", "mailDiscardQuestion");
    question.innerHTML = '<p id="mailDiscardQuestion">Discard this message? Its draft is deleted.</p>' +
      '<form method="dialog"><button value="cancel" autofocus>Cancel</button> ' +
      '<button value="discard" class="mail-danger">Discard</button></form>';
    document.body.appendChild(question);
    // The page's keys are not for the list behind the question.
    question.addEventListener("keydown", (event) => event.stopPropagation());

    function askDiscard() {
      const draft = current;
      if (!draft) return;
      question.returnValue = "cancel";
      question.onclose = () => {
        if (question.returnValue !== "discard" || !drafts.includes(draft)) {
          if (drafts.includes(draft)) form.elements.body.focus();
          return;
        }
        forget(draft);
        // A first save still running gives the id of the draft to remove.
        Promise.resolve(draft.creating).then(() => {
          if (!draft.id) return removeDraft(draft);
          const asked = { draft: draft.id };
          if (draft.maildir) asked.maildir = draft.maildir;
          return services.request("mail.deleteDraft", asked).then((result) => {
            services.saved(result);
            removeDraft(draft);
            services.flash("Message discarded.");
          });
        }).catch((error) => {
          draft.gone = false;
          services.showError("The draft cannot be discarded: " + error.message, "draft");
        });
      };
      question.showModal();
    }

    form.addEventListener("input", (event) => {
      if (!current || !FIELDS.includes(event.target.name)) return;
      current.fields[event.target.name] = event.target.value;
      current.dirty = true;
      current.edits++;
      current.note = "";
      PavoAnnounce.say(elements.result, "");
      renderTabs();
      changed(current);
    });
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      if (current) save(current, false);
    });
    elements.discard.addEventListener("click", close);
    discard.addEventListener("click", askDiscard);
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
    // its reason) and kept as it is until the send ends: sent (it goes) or notSent.
    function sending(draft, on) {
      draft.sending = on;
      clearTimeout(draft.timer);
      draft.timer = null;
      if (draft === current) for (const name of FIELDS) form.elements[name].readOnly = on;
    }

    function saveShown() {
      const draft = current;
      if (!draft) return Promise.resolve(null);
      sending(draft, true);
      return (draft.dirty || draft.held || !draft.id ? save(draft, false) : Promise.resolve(true)).then((saved) => {
        if (!saved) {
          sending(draft, false);
          throw new Error(draft.failure);
        }
        return draft;
      });
    }

    function notSent(draft) {
      sending(draft, false);
      if (draft.dirty) changed(draft);
    }

    function sent(draft) {
      if (drafts.includes(draft)) removeDraft(draft);
    }

    // When the page goes (the program closes, a reload): every draft with unsaved text is
    // saved; the requests are queued to the Core at once, so they are done even when the page
    // goes right after (the Core drains its queue first). A draft whose first save is still
    // running has no id to save under yet: that save stands.
    function saveAll() {
      for (const draft of drafts) {
        if (draft.dirty && !draft.creating && !draft.sending && !draft.gone) saveNow(draft, true);
      }
    }

    // After a crash (of the program or of the page's process): the composers that were open,
    // with their drafts' text, open again. Once a page; the promise gives how many came back.
    function recover() {
      if (recovering) return recovering;
      recovering = services.request("mail.recover").then((result) => {
        const found = result.composers.filter((row) => !drafts.some((draft) => draft.id === row.draft));
        for (const row of found) {
          open({ from: row.from, to: row.to, cc: row.cc, bcc: row.bcc, subject: row.subject, body: row.body,
                 draftId: row.draft,
                 maildir: row.maildir, savedFiles: row.attachments, note: RECOVERED });
        }
        if (found.length) {
          services.showMail();
          services.flash(RECOVERED);
        }
        return found.length;
      }, (error) => {
        services.showError("The messages open before cannot be opened again: " + error.message);
        return 0;
      });
      return recovering;
    }

    return { open: open, hide: hide, close: close, saveShown: saveShown, sent: sent, notSent: notSent,
             saveAll: saveAll, recover: recover };
  }

  return { parseMailto: parseMailto, attach: attach };
})();
