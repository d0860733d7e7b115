"use strict";

// The connection to the demo Core for the mail pages: requests as (name, JSON, id) with their
// answers as promises, and the Core's pushes (id 0) handed to one listener. See the Core's
// PROTOCOL.md.
window.PavoMailCore = (function () {
  let core = null;
  let nextId = 1;
  const pending = new Map();
  const state = { connected: false, onPush: null, onDropped: null };

  function received(name, text, id) {
    let result;
    try {
      result = JSON.parse(text);
    } catch {
      result = null;
    }
    const waiting = pending.get(id);
    if (id !== 0 && waiting) {
      pending.delete(id);
      if (name === "mail.error") waiting.reject(new Error(result ? result.error : "The Core failed."));
      else waiting.resolve(result);
    } else if (id === 0 && state.onPush && result) {
      state.onPush(name, result);
    }
  }

  function dropped() {
    state.connected = false;
    for (const waiting of pending.values()) waiting.reject(new Error("The Core has stopped."));
    pending.clear();
    if (state.onDropped) state.onDropped();
  }

  // Starts the Core on the given Maildir (empty: the Core's default). Throws with the core
  // module's text when it cannot start, for instance while another panel runs the Core.
  function connect(maildir, onPush, onDropped) {
    state.onPush = onPush;
    state.onDropped = onDropped;
    core = core || _pavo.createModule("core");
    core.startup(received, dropped, maildir, "", false, false);
    state.connected = true;
  }

  function request(name, args) {
    if (!state.connected) return Promise.reject(new Error("The Core is not running."));
    const id = nextId;
    nextId = nextId >= 0xFFFFFFFF ? 1 : nextId + 1;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      let sent = false;
      try {
        sent = core.sendMessage(name, JSON.stringify(args || {}), id);
      } catch (error) {
        pending.delete(id);
        reject(error);
        return;
      }
      if (!sent) {
        pending.delete(id);
        reject(new Error("The Core did not take the request."));
      }
    });
  }

  function disconnect() {
    if (core && state.connected) core.disconnect();
    state.connected = false;
  }

  return { connect: connect, request: request, disconnect: disconnect, isConnected: () => state.connected };
})();
