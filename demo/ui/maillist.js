"use strict";

// A virtual list: of a list of any length only the rows in view, and a margin above and below,
// exist in the page. Rows are keyed; a row whose key stays in view keeps its element (so focus
// and selection stay where they are) and is drawn again only when its item changed. A list
// taller than a browser lets an element be is scrolled through a shorter one, scaled.
window.PavoMailList = (function () {
  // Rows made beyond the view, each way.
  const MARGIN = 12;
  // WebKit's layout stops near 33 million pixels; the spacer stays well below.
  const MAX_HEIGHT = 8000000;
  const POOL = 40;

  // options: scroller (the element that scrolls), list (the listbox inside it), count() rows in
  // all, item(index) a row's data or undefined while it is not loaded, key(item) a text of its
  // own, draw(element, item, index) fills a row (item undefined: a placeholder), want(first,
  // last, missing) is told the rows in the page (missing: some are not loaded), pinned() the index of a row kept in the page while out of
  // view (the focused one), or -1.
  function create(options) {
    const { scroller, list } = options;
    const spacer = document.createElement("div");
    spacer.className = "mail-spacer";
    scroller.insertBefore(spacer, list);
    spacer.appendChild(list);
    let rowHeight = 0;
    let rows = new Map();
    const pool = [];
    let frame = 0;

    function make() {
      const element = pool.pop() || document.createElement("li");
      element.setAttribute("role", "option");
      element.tabIndex = -1;
      return element;
    }

    function measure() {
      const probe = make();
      options.draw(probe, undefined, 0);
      probe.style.top = "";
      list.appendChild(probe);
      rowHeight = probe.offsetHeight || 48;
      probe.remove();
      pool.push(probe);
    }

    function geometry() {
      const total = options.count();
      const full = total * rowHeight;
      const view = scroller.clientHeight;
      const height = Math.min(full, MAX_HEIGHT);
      const scale = full > height ? (full - view) / Math.max(1, height - view) : 1;
      return { total: total, view: view, height: height, scale: scale, top: scroller.scrollTop * scale };
    }

    function render() {
      cancelAnimationFrame(frame);
      frame = 0;
      if (!rowHeight) measure();
      const shape = geometry();
      spacer.style.height = shape.height + "px";
      const first = Math.max(0, Math.floor(shape.top / rowHeight) - MARGIN);
      const last = Math.min(shape.total - 1, Math.ceil((shape.top + shape.view) / rowHeight) + MARGIN);
      const indexes = [];
      const pinned = options.pinned ? options.pinned() : -1;
      if (pinned >= 0 && pinned < first && pinned < shape.total) indexes.push(pinned);
      for (let index = first; index <= last; index++) indexes.push(index);
      if (pinned > last && pinned < shape.total) indexes.push(pinned);
      const next = new Map();
      const ordered = [];
      let missing = false;
      for (const index of indexes) {
        const item = options.item(index);
        if (item === undefined) missing = true;
        const key = item === undefined ? "#" + index : options.key(item);
        if (next.has(key)) continue;
        let element = rows.get(key);
        if (element) rows.delete(key);
        else element = make();
        if (element.pavoItem !== item || element.pavoIndex !== index || item === undefined) {
          options.draw(element, item, index);
          element.pavoItem = item;
          element.pavoIndex = index;
        }
        element.setAttribute("aria-posinset", String(index + 1));
        element.setAttribute("aria-setsize", String(shape.total));
        element.style.top = (index * rowHeight - shape.top + scroller.scrollTop) + "px";
        next.set(key, element);
        ordered.push(element);
      }
      for (const element of rows.values()) {
        element.remove();
        element.pavoItem = undefined;
        if (pool.length < POOL) pool.push(element);
      }
      rows = next;
      // The page's order is the list's, for screen readers and Tab; elements already in order
      // stay where they are (a focused one moved would lose its focus).
      let at = list.firstChild;
      for (const element of ordered) {
        if (element === at) at = at.nextSibling;
        else list.insertBefore(element, at);
      }
      if (options.want) options.want(first, last, missing);
    }

    function later() {
      if (!frame) frame = requestAnimationFrame(render);
    }

    // Scrolls the least that brings the row into view.
    function reveal(index) {
      if (!rowHeight) measure();
      const shape = geometry();
      const top = index * rowHeight;
      if (top < shape.top) scroller.scrollTop = top / shape.scale;
      else if (top + rowHeight > shape.top + shape.view)
        scroller.scrollTop = Math.ceil((top + rowHeight - shape.view) / shape.scale);
      render();
    }

    // Rows one view holds, less one, for Page Up and Page Down.
    function pageRows() {
      if (!rowHeight) measure();
      return Math.max(1, Math.floor(scroller.clientHeight / rowHeight) - 1);
    }

    function element(index) {
      for (const row of rows.values()) if (row.pavoIndex === index) return row;
      return null;
    }

    // The row at a point of the page (for clicks), or -1.
    function indexOf(target) {
      const row = target && target.closest ? target.closest("li[role=option]") : null;
      return row && list.contains(row) ? row.pavoIndex : -1;
    }

    // Everything drawn again (new data for the same keys).
    function redraw() {
      for (const row of rows.values()) row.pavoItem = undefined;
      render();
    }

    // fn(element, item, index) for each row in the page.
    function each(fn) {
      for (const row of rows.values()) fn(row, row.pavoItem, row.pavoIndex);
    }

    scroller.addEventListener("scroll", later, { passive: true });
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(later).observe(scroller);
    return {
      render: render, redraw: redraw, each: each, reveal: reveal, pageRows: pageRows, element: element, indexOf: indexOf,
      top: () => { scroller.scrollTop = 0; },
      rendered: () => rows.size,
    };
  }

  return { create: create };
})();
