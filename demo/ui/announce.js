"use strict";

// Text of a live region (role="status" or "alert") that screen readers hear. WebKitGTK sends no
// event when the text of a region changes, but it does when a block is added to one: each new
// text is a new block in place of the old one. The same text again is not said again.
window.PavoAnnounce = (function () {
  function say(region, text) {
    if (region.textContent === text) return;
    const line = document.createElement("div");
    line.className = "announce-line";
    line.textContent = text;
    region.replaceChildren(line);
  }

  return { say: say };
})();
