"use strict";

// The other scripts of the page look their elements up with this too.
window.$ = (id) => document.getElementById(id);

(function () {
  function show(id, read) {
    try {
      $(id).textContent = read();
    } catch (error) {
      $(id).textContent = "unavailable (" + error.message + ")";
    }
  }

  function refresh() {
    show("version", () => _pavo.getVersion());
    show("memory", () => _pavo.getMemoryInfo() + " KiB");
    show("writable", () => _pavo.getWritableDirectory());
  }

  function checkVersion(event) {
    event.preventDefault();
    const required = $("required").value.trim();
    const component = Number($("component").value);
    try {
      const what = component === 1 ? "The shell" : "The installed Core";
      $("checkResult").textContent = _pavo.checkVersion(component, required)
        ? what + " matches " + required + "."
        : what + " does not match " + required + ".";
    } catch (error) {
      $("checkResult").textContent = error.message;
    }
  }

  if (typeof _pavo === "undefined") {
    $("missing").hidden = false;
  } else {
    refresh();
    $("refresh").addEventListener("click", refresh);
    $("check").addEventListener("submit", checkVersion);
  }
})();
