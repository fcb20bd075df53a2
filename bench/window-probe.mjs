// What the page holds between rounds of the memory walk, counted from inside it through the
// WebDriver session: listeners on the window, the document and other long-lived targets, the
// timers and observers still active, workers, object URLs, the elements in the document and,
// with `track`, the elements made and still alive but no longer in the document (detached).
// Installed once the window shows home, so it counts only what the walk adds.

/** Installs the counters in the page. `track` also keeps a weak reference to every element made. */
export async function installProbe(driver, track) {
  await driver.executeScript(
    `
    if (window.__probe) return;
    const track = arguments[0];
    const probe = { listeners: new Map(), timeouts: new Set(), intervals: new Set(), observers: new Set(),
                    workers: new Set(), urls: new Set(), made: [] };
    window.__probe = probe;
    const longLived = (target) => !(target instanceof Node) || target === document;
    const key = (target, type, options) => {
      const capture = typeof options === "boolean" ? options : !!(options && options.capture);
      const name = target === window ? "window" : target === document ? "document" : (target.constructor && target.constructor.name) || "?";
      return name + ":" + type + (capture ? ":capture" : "");
    };
    const added = new WeakMap();
    const add = EventTarget.prototype.addEventListener;
    const remove = EventTarget.prototype.removeEventListener;
    EventTarget.prototype.addEventListener = function (type, listener, options) {
      if (listener && longLived(this)) {
        const k = key(this, type, options);
        let byTarget = added.get(this);
        if (!byTarget) added.set(this, (byTarget = new Map()));
        let keys = byTarget.get(listener);
        if (!keys) byTarget.set(listener, (keys = new Set()));
        if (!keys.has(k)) {
          keys.add(k);
          probe.listeners.set(k, (probe.listeners.get(k) || 0) + 1);
          if (options && options.signal) options.signal.addEventListener("abort", () => this.removeEventListener(type, listener, options));
        }
      }
      return add.call(this, type, listener, options);
    };
    EventTarget.prototype.removeEventListener = function (type, listener, options) {
      const keys = listener && added.get(this)?.get(listener);
      const k = keys && key(this, type, options);
      if (keys && keys.has(k)) {
        keys.delete(k);
        probe.listeners.set(k, probe.listeners.get(k) - 1);
      }
      return remove.call(this, type, listener, options);
    };
    const setT = window.setTimeout, clearT = window.clearTimeout, setI = window.setInterval, clearI = window.clearInterval;
    window.setTimeout = function (fn, ms, ...rest) {
      const id = setT.call(window, (...a) => { probe.timeouts.delete(id); if (typeof fn === "function") fn(...a); }, ms, ...rest);
      probe.timeouts.add(id);
      return id;
    };
    window.clearTimeout = function (id) { probe.timeouts.delete(id); return clearT.call(window, id); };
    window.setInterval = function (...a) { const id = setI.apply(window, a); probe.intervals.add(id); return id; };
    window.clearInterval = function (id) { probe.intervals.delete(id); return clearI.call(window, id); };
    for (const name of ["MutationObserver", "ResizeObserver", "IntersectionObserver"]) {
      const proto = window[name] && window[name].prototype;
      if (!proto) continue;
      const observe = proto.observe, disconnect = proto.disconnect;
      proto.observe = function (...a) { probe.observers.add(this); this.__probeName = name; return observe.apply(this, a); };
      proto.disconnect = function () { probe.observers.delete(this); return disconnect.call(this); };
    }
    const OwnWorker = window.Worker;
    if (OwnWorker) {
      const terminate = OwnWorker.prototype.terminate;
      OwnWorker.prototype.terminate = function () { probe.workers.delete(this); return terminate.call(this); };
      window.Worker = new Proxy(OwnWorker, { construct(target, args) { const w = new target(...args); probe.workers.add(w); return w; } });
    }
    const createURL = URL.createObjectURL, revokeURL = URL.revokeObjectURL;
    URL.createObjectURL = function (o) { const u = createURL.call(URL, o); probe.urls.add(u); return u; };
    URL.revokeObjectURL = function (u) { probe.urls.delete(u); return revokeURL.call(URL, u); };
    if (track) {
      for (const name of ["createElement", "createElementNS", "importNode"]) {
        const make = Document.prototype[name];
        Document.prototype[name] = function (...a) { const e = make.apply(this, a); probe.made.push(new WeakRef(e)); return e; };
      }
      const clone = Node.prototype.cloneNode;
      Node.prototype.cloneNode = function (...a) { const e = clone.apply(this, a); probe.made.push(new WeakRef(e)); return e; };
    }
    `,
    track,
  );
}

/**
 * The page's counts now. With `collect` the page first makes garbage until the engine has
 * collected (a weak reference to a fresh object clears), so that detached elements still alive
 * are held by something.
 */
export async function probeCounts(driver, collect) {
  return driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const collect = arguments[0];
    const probe = window.__probe;
    const count = () => {
      const listeners = {};
      let listenerTotal = 0;
      for (const [k, n] of probe.listeners) if (n !== 0) { listeners[k] = n; listenerTotal += n; }
      const observers = {};
      for (const o of probe.observers) observers[o.__probeName] = (observers[o.__probeName] || 0) + 1;
      let alive = 0, detached = 0;
      const kinds = new Map();
      const roots = new Map();
      const kept = [];
      for (const ref of probe.made) {
        const e = ref.deref();
        if (!e) continue;
        kept.push(ref);
        alive++;
        if (!e.isConnected) {
          detached++;
          const mark = e.getAttributeNames ? e.getAttributeNames().find((n) => n.startsWith("data-")) : null;
          const kind = (e.tagName || e.nodeName).toLowerCase() + (mark ? "[" + mark + "]" : "");
          kinds.set(kind, (kinds.get(kind) || 0) + 1);
          let root = e;
          while (root.parentNode) root = root.parentNode;
          roots.set(root, (roots.get(root) || 0) + 1);
        }
      }
      probe.made = kept;
      done({
        listenerTotal, listeners, timeouts: probe.timeouts.size, intervals: probe.intervals.size, observers,
        workers: probe.workers.size, urls: probe.urls.size,
        elements: document.getElementsByTagName("*").length, styles: document.querySelectorAll("style, link[rel=stylesheet]").length,
        alive, detached, collected: rounds <= 400,
        detachedRoots: (() => {
          const byKind = {};
          for (const [root, n] of roots) {
            const attrs = root.getAttributeNames ? root.getAttributeNames().filter((a) => a.startsWith("data-") || a === "role").map((a) => a + "=" + root.getAttribute(a)).join(" ") : "";
            const k = (root.nodeName || "?").toLowerCase() + (attrs ? "[" + attrs + "]" : "") + " (" + n + " tracked)";
            byKind[k] = (byKind[k] || 0) + 1;
            byKind[k + " holds"] = [...root.childNodes].map((c) => (c.nodeName + (c.getAttributeNames ? "[" + c.getAttributeNames().filter((a) => a.startsWith("data-")).join(",") + "]" : "")).toLowerCase()).join(" ");
          }
          return byKind;
        })(),
        detachedKinds: Object.fromEntries([...kinds].sort((a, b) => b[1] - a[1]).slice(0, 12)),
      });
    };
    if (!collect) return count();
    // A weak reference to a fresh object clears at the first collection of young objects; one
    // to an object that outlived such a collection clears only at a full one, which is what
    // frees detached elements.
    let rounds = 0;
    const churn = () => {
      let old = {};
      const aged = new WeakRef(old);
      let young = new WeakRef({});
      const step = () => {
        let junk = [];
        for (let i = 0; i < 200000; i++) junk.push({ i, s: "x" + i });
        junk = null;
        if (old !== null && young.deref() === undefined) old = null;
        if ((old === null && aged.deref() === undefined) || ++rounds > 400) count();
        else setTimeout(step, 0);
      };
      setTimeout(step, 0);
    };
    churn();
    `,
    collect,
  );
}
