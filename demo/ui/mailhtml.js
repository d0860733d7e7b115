"use strict";

// HTML mail made into a document for a sandboxed frame: sanitised by DOMPurify (purify.min.js,
// copied from Debian's node-dompurify by the build), links sent to new windows (which the shell
// hands to the user's browser), cid: images replaced by the message's own data, remote images
// and styles kept out unless the user lets them in, and a Content-Security-Policy that forbids
// script and every load the document was not given.
window.PavoMailHtml = (function () {
  const BLOCKED_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; " +
    "form-action 'none'; frame-src 'none'; base-uri 'none'";
  const REMOTE_POLICY =
    "default-src 'none'; style-src 'unsafe-inline' http: https:; img-src data: http: https:; " +
    "font-src data: http: https:; form-action 'none'; frame-src 'none'; base-uri 'none'";
  const REMOTE = /^\s*(https?:)?\/\//i;
  const CSS_REMOTE = /url\s*\(\s*['"]?\s*(https?:)?\/\//i;
  const LINK = /^\s*(https?:|mailto:)/i;
  const FORBID_TAGS = ["form", "input", "button", "select", "textarea", "iframe", "frame", "frameset",
    "object", "embed", "applet", "meta", "link", "base", "portal", "dialog"];

  function available() {
    return typeof DOMPurify !== "undefined" && DOMPurify.isSupported;
  }

  // { html: the frame's document, remote: whether it refers to remote content }.
  function prepare(markup, images, allowRemote) {
    let remote = false;
    const hook = function (node) {
      if (node.hasAttribute("style") && CSS_REMOTE.test(node.getAttribute("style"))) {
        remote = true;
        if (!allowRemote) node.removeAttribute("style");
      }
      for (const name of ["src", "srcset", "background", "poster"]) {
        if (!node.hasAttribute(name)) continue;
        const value = node.getAttribute(name);
        const cid = /^\s*cid:(.*)$/i.exec(value);
        if (cid && name === "src") {
          const data = images[cid[1].trim()];
          if (data) node.setAttribute("src", data);
          else node.removeAttribute("src");
        } else if (REMOTE.test(value) || name === "srcset") {
          remote = true;
          if (!allowRemote) node.removeAttribute(name);
        }
      }
      if (node.tagName === "A" || node.tagName === "AREA") {
        if (node.hasAttribute("href") && !LINK.test(node.getAttribute("href"))) node.removeAttribute("href");
        // A link never replaces the frame's document: it asks for a new window.
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      }
    };
    const styleHook = function (node) {
      if (node.tagName === "STYLE" && CSS_REMOTE.test(node.textContent)) {
        remote = true;
        if (!allowRemote) node.textContent = node.textContent.replace(/url\s*\([^)]*\)/gi, "none");
      }
    };
    DOMPurify.addHook("afterSanitizeAttributes", hook);
    DOMPurify.addHook("afterSanitizeElements", styleHook);
    let root;
    try {
      root = DOMPurify.sanitize(markup, {
        WHOLE_DOCUMENT: true, RETURN_DOM: true, USE_PROFILES: { html: true },
        FORBID_TAGS: FORBID_TAGS, ALLOW_UNKNOWN_PROTOCOLS: false,
      });
    } finally {
      DOMPurify.removeHook("afterSanitizeElements");
      DOMPurify.removeHook("afterSanitizeAttributes");
    }
    const doc = root.ownerDocument;
    let head = root.querySelector("head");
    if (!head) {
      head = doc.createElement("head");
      root.insertBefore(head, root.firstChild);
    }
    const policy = doc.createElement("meta");
    policy.setAttribute("http-equiv", "Content-Security-Policy");
    policy.setAttribute("content", allowRemote ? REMOTE_POLICY : BLOCKED_POLICY);
    const base = doc.createElement("base");
    base.setAttribute("target", "_blank");
    const style = doc.createElement("style");
    style.textContent = "body { font-family: sans-serif; overflow-wrap: anywhere; margin: 0.5rem; }" +
      " img { max-width: 100%; height: auto; }";
    head.insertBefore(style, head.firstChild);
    head.insertBefore(base, head.firstChild);
    head.insertBefore(policy, head.firstChild);
    return { html: "<!DOCTYPE html>" + root.outerHTML, remote: remote };
  }

  // The frame the document is shown in: no allow-scripts and no allow-same-origin, so it has an
  // opaque origin, runs nothing and the page's objects never reach it; allow-popups only so
  // that its links can ask for the new window the shell sends to the browser.
  function frame(doc, title) {
    const element = document.createElement("iframe");
    element.className = "mail-html";
    element.setAttribute("sandbox", "allow-popups");
    element.setAttribute("referrerpolicy", "no-referrer");
    element.setAttribute("title", title);
    element.srcdoc = doc;
    return element;
  }

  return { available: available, prepare: prepare, frame: frame, BLOCKED_POLICY: BLOCKED_POLICY };
})();
