"use strict";

// The page's error bar: an action that failed says so here, in a role="alert" region that screen
// readers speak at once, apart from the polite status line that carries successes. It holds the
// last error only. It goes when the user dismisses it, or when a later try of what failed (the
// same topic: "draft", "send", "account") succeeds; a newer error takes its place. The region
// stays in the page, empty, so that each error is a block added to it, the change WebKitGTK
// announces (announce.js).
window.PavoMailAlert = (function () {
  function attach(elements, focusElsewhere) {
    let topic = null;
    // Where the user was before going to the bar: Dismiss gives the focus back there.
    let before = null;
    document.addEventListener("focusin", (event) => {
      if (!elements.bar.contains(event.target)) before = event.target;
    });

    function show(text, about) {
      topic = about || null;
      // Emptied first, so that the same error from a second try is said again.
      elements.region.replaceChildren();
      PavoAnnounce.say(elements.region, text);
      elements.bar.classList.add("shown");
      elements.dismiss.hidden = false;
    }

    function hide() {
      const focused = elements.bar.contains(document.activeElement);
      topic = null;
      elements.region.replaceChildren();
      elements.bar.classList.remove("shown");
      elements.dismiss.hidden = true;
      if (!focused) return;
      if (before && before.isConnected && before.getClientRects().length) before.focus();
      else focusElsewhere();
    }

    // What failed on this topic has now worked: its error is no longer true.
    function clear(about) {
      if (topic !== null && topic === about) hide();
    }

    elements.dismiss.addEventListener("click", hide);
    return { show: show, clear: clear };
  }

  return { attach: attach };
})();
