"use strict";

// The Settings page: how the mail client reads and shows mail, kept by the Core in the data
// directory (mail.saveSettings). Each change is saved as it is made; the page says so.
(function () {
  if (typeof PavoMailPage === "undefined") return;
  const $ = (id) => document.getElementById(id);
  const panel = document.createElement("div");
  panel.id = "settingsTab";
  panel.className = "settings-tab";
  panel.hidden = true;
  panel.innerHTML =
    '<h2>Settings</h2>' +
    '<form id="settingsForm" class="settings-form">' +
    '<fieldset><legend>Mark a message read when it is opened</legend>' +
    '<label><input type="radio" name="markRead" value="now"> At once</label>' +
    '<label><input type="radio" name="markRead" value="delay"> After ' +
    '<input type="number" name="markReadDelay" min="1" max="600" aria-label="Seconds before a message is marked read"> ' +
    'seconds</label>' +
    '<label><input type="radio" name="markRead" value="never"> Never (only with Mark read or u)</label></fieldset>' +
    '<fieldset><legend>Remote content in HTML mail (images and styles from the web)</legend>' +
    '<label><input type="radio" name="remoteContent" value="ask"> Blocked, with a button to load it</label>' +
    '<label><input type="radio" name="remoteContent" value="never"> Never loaded</label></fieldset>' +
    '<fieldset><legend>The list</legend>' +
    '<label><input type="checkbox" name="conversations"> Group messages into conversations</label></fieldset>' +
    '<fieldset><legend>New mail</legend>' +
    '<label><input type="checkbox" name="notifications"> Show a notification</label></fieldset>' +
    '<fieldset><legend>The sample mailbox (“Local mail”)</legend>' +
    '<label><input type="radio" name="sampleMailbox" value="auto"> Shown until an account is added</label>' +
    '<label><input type="radio" name="sampleMailbox" value="shown"> Always shown</label>' +
    '<label><input type="radio" name="sampleMailbox" value="hidden"> Hidden</label></fieldset>' +
    '</form>' +
    '<p id="settingsResult" class="settings-result" role="status"></p>';
  $("mailRoot").insertBefore(panel, document.querySelector(".mail-status"));
  const form = $("settingsForm");

  function show(settings) {
    for (const name of ["markRead", "remoteContent", "sampleMailbox"]) {
      for (const input of form.elements[name]) input.checked = input.value === settings[name];
    }
    form.elements.markReadDelay.value = String(settings.markReadDelay);
    form.elements.conversations.checked = Boolean(settings.conversations);
    form.elements.notifications.checked = Boolean(settings.notifications);
  }

  form.addEventListener("change", (event) => {
    const input = event.target;
    const changes = {};
    if (input.name === "markReadDelay") {
      const seconds = Number(input.value);
      if (!Number.isInteger(seconds) || seconds < 1 || seconds > 600) {
        PavoAnnounce.say($("settingsResult"), "The seconds must be a whole number from 1 to 600.");
        return;
      }
      changes.markReadDelay = seconds;
      changes.markRead = "delay";
    } else if (input.type === "checkbox") changes[input.name] = input.checked;
    else changes[input.name] = input.value;
    PavoMailPage.saveSettings(changes).then((saved) => {
      if (!saved) return;
      show(saved);
      PavoAnnounce.say($("settingsResult"), "Saved.");
    });
  });
  form.addEventListener("submit", (event) => event.preventDefault());

  PavoMailPage.onSettings(show);
  PavoMailPage.addTab($("tabSettings"), panel, () => show(PavoMailPage.settings()));
  show(PavoMailPage.settings());
})();
