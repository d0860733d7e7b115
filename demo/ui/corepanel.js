"use strict";

// The "Core" section: starts the Core through the core module, sends it messages (A, B, N)
// and lists what comes back; the demo Core echoes every message and answers "ping" with "pong".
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
  if (typeof _pavo === "undefined") {
    start.disabled = true;
    return;
  }
  const keptMessages = 50;
  let core = null;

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

  start.addEventListener("click", () => {
    try {
      core = core || _pavo.createModule("core");
      core.startup((a, b, n) => show("from the Core", a, b, n), () => {
        connected(false);
        status.textContent = "The Core has stopped.";
      }, "", "", false, false);
      connected(true);
      status.textContent = "The Core is starting.";
    } catch (error) {
      status.textContent = error.message;
    }
  });

  stop.addEventListener("click", () => {
    core.disconnect();
    status.textContent = "Disconnected.";
  });

  document.getElementById("coreSend").addEventListener("submit", (event) => {
    event.preventDefault();
    const a = document.getElementById("coreA").value;
    const b = document.getElementById("coreB").value;
    const n = Number(document.getElementById("coreN").value);
    try {
      if (core.sendMessage(a, b, n)) {
        show("to the Core", a, b, n);
        status.textContent = "Connected.";
      } else {
        status.textContent = "The message did not reach the Core; see pavo-browser.log.";
      }
    } catch (error) {
      status.textContent = error.message;
    }
  });
})();
