"use strict";

// The page's one connection to the Core: the mail client's requests as (name, JSON, id) with
// their answers as promises, the Core's pushes (id 0) handed to one listener, and, for the
// Shell tab's Core panel, raw messages sent on the same connection with their replies handed
// back. See the Core's PROTOCOL.md.
window.PavoMailCore = (function () {
  let core = null;
  let nextId = 1;
  let starter = null;
  const pending = new Map();
  const state = { connected: false, onPush: null, onDropped: null, listeners: [] };

  function tell(event, detail) {
    for (const listener of state.listeners) listener(event, detail);
  }

  function received(name, text, id) {
    const waiting = pending.get(id);
    // An answer has the request's name (or mail.error); anything else on that id is the echo
    // of a raw message.
    if (id !== 0 && waiting && (name === waiting.name || name === "mail.error")) {
      let result = null;
      try {
        result = JSON.parse(text);
      } catch {
        result = null;
      }
      pending.delete(id);
      if (name === "mail.error") waiting.reject(new Error(result ? result.error : "The Core failed."));
      else waiting.resolve(result);
      return;
    }
    if (id === 0 && state.onPush && name.indexOf("mail.") === 0) {
      let result = null;
      try {
        result = JSON.parse(text);
      } catch {
        result = null;
      }
      if (result) state.onPush(name, result);
      return;
    }
    tell("received", { a: name, b: text, n: id });
  }

  function dropped() {
    state.connected = false;
    for (const waiting of pending.values()) waiting.reject(new Error("The Core has stopped."));
    pending.clear();
    if (state.onDropped) state.onDropped();
    tell("stopped");
  }

  // Starts the Core on the given Maildir (empty: the Core's default). Throws with the core
  // module's text when it cannot start.
  function connect(maildir, onPush, onDropped) {
    state.onPush = onPush;
    state.onDropped = onDropped;
    core = core || _pavo.createModule("core");
    core.startup(received, dropped, maildir, "", false, false);
    state.connected = true;
    tell("started");
  }

  function request(name, args) {
    if (!state.connected) return Promise.reject(new Error("The Core is not running."));
    const id = nextId;
    nextId = nextId >= 0xFFFFFFFF ? 1 : nextId + 1;
    return new Promise(function (resolve, reject) {
      pending.set(id, { name: name, resolve: resolve, reject: reject });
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

  // A message of the panel's own, as typed; false when the Core did not take it.
  function send(a, b, n) {
    if (!state.connected) throw new Error("The Core is not running.");
    return core.sendMessage(a, b, n);
  }

  function disconnect() {
    if (core && state.connected) core.disconnect();
    state.connected = false;
  }

  return {
    connect: connect, request: request, send: send, disconnect: disconnect,
    isConnected: () => state.connected,
    listen: (listener) => state.listeners.push(listener),
    // The mail client's start (connect and open the mailbox), for the panel's Start button.
    setStarter: (start) => { starter = start; },
    start: () => { if (starter) starter(); },
  };
})();
