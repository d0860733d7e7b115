"use strict";

// The "Core" section: the page's one Core (the one the Mail tab reads mail with), started and
// stopped here too, with messages (A, B, N) sent to it and what comes back listed; the demo
// Core echoes every message that is not the mail client's and answers "ping" with "pong".
(function () {
  const section = document.createElement("section");
  section.innerHTML =
    '<h2>Core</h2>' +
    '<p><button id="coreStart" type="button">Start the Core</button> ' +
    '<button id="coreStop" type="button" disabled>Disconnect</button></p>' +
    '<form id="coreSend">' +
    '<label>A <input id="coreA" value="ping" spellcheck="false"></label> ' +
    '<label>B <input id="coreB" value="hello" spellcheck="false"></label> ' +
    '<label>N <input id="coreN" type="number" min="0" max="4294967295" value="1"></label> ' +
    '<button id="coreSendButton" type="submit" disabled>Send</button>' +
    '</form>' +
    '<p id="coreStatus" aria-live="polite">Not started.</p>' +
    '<ol id="coreMessages" class="messages"></ol>';
  const missing = document.getElementById("missing");
  missing.parentNode.insertBefore(section, missing);

  const start = document.getElementById("coreStart");
  const stop = document.getElementById("coreStop");
  const send = document.getElementById("coreSendButton");
  const status = document.getElementById("coreStatus");
  const list = document.getElementById("coreMessages");
  if (typeof _pavo === "undefined" || typeof PavoMailCore === "undefined") {
    start.disabled = true;
    return;
  }
  const keptMessages = 50;

  function connected(yes) {
    start.disabled = yes;
    stop.disabled = !yes;
    send.disabled = !yes;
  }

  function show(direction, a, b, n) {
    const item = document.createElement("li");
    item.textContent = direction + " (" + JSON.stringify(a) + ", " + JSON.stringify(b) + ", " + n + ")";
    list.insertBefore(item, list.firstChild);
    while (list.childNodes.length > keptMessages) list.removeChild(list.lastChild);
  }

  PavoMailCore.listen((event, detail) => {
    if (event === "received") show("from the Core", detail.a, detail.b, detail.n);
    else if (event === "started") {
      connected(true);
      status.textContent = "The Core is running (the Mail tab uses the same one).";
    } else if (event === "stopped") {
      connected(false);
      status.textContent = "The Core has stopped.";
    }
  });
  if (PavoMailCore.isConnected()) {
    connected(true);
    status.textContent = "The Core is running (the Mail tab uses the same one).";
  }

  start.addEventListener("click", () => {
    PavoMailCore.start();
    if (!PavoMailCore.isConnected()) status.textContent = "The Core did not start; the status line says why.";
  });

  stop.addEventListener("click", () => {
    PavoMailCore.disconnect();
    connected(false);
    status.textContent = "Disconnected: the Mail tab has no Core until it is started again.";
  });

  document.getElementById("coreSend").addEventListener("submit", (event) => {
    event.preventDefault();
    const a = document.getElementById("coreA").value;
    const b = document.getElementById("coreB").value;
    const n = Number(document.getElementById("coreN").value);
    try {
      if (PavoMailCore.send(a, b, n)) {
        show("to the Core", a, b, n);
        status.textContent = "Sent.";
      } else {
        status.textContent = "The message did not reach the Core; see pavo-browser.log.";
      }
    } catch (error) {
      status.textContent = error.message;
    }
  });
})();
