"use strict";

// The "Install Core" section: asks the shell to download the Core package that lies next to
// this page, check it against the version asked for and install it into the data directory.
(function () {
  const section = document.createElement("section");
  section.innerHTML =
    '<h2>Core installation</h2>' +
    '<form id="installCore">' +
    '<label>Version <input id="installVersion" value="1.0" spellcheck="false"></label>' +
    '<button id="installButton" type="submit">Install Core</button>' +
    '</form>' +
    '<p id="installResult" aria-live="polite"></p>';
  const missing = document.getElementById("missing");
  missing.parentNode.insertBefore(section, missing);

  const result = document.getElementById("installResult");
  const button = document.getElementById("installButton");
  if (typeof _pavo === "undefined") {
    button.disabled = true;
    return;
  }
  document.getElementById("installCore").addEventListener("submit", (event) => {
    event.preventDefault();
    const version = document.getElementById("installVersion").value.trim();
    try {
      const started = _pavo.installCore((success) => {
        button.disabled = false;
        result.textContent = success
          ? "Core " + version + " is installed; it starts with the next connection."
          : "The installation failed; see install-core.log in the data directory.";
      }, version);
      if (started) {
        button.disabled = true;
        result.textContent = "Installing Core " + version + "…";
      } else {
        result.textContent = "An installation is already under way.";
      }
    } catch (error) {
      result.textContent = error.message;
    }
  });
})();
