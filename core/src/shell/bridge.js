// The page's way to the wizard, injected before any of the page's own scripts run.
//
//   window.__TAVELLE__.invoke(name, args) -> Promise
//       Runs a command. Resolves with its JSON result, or rejects with the rejection text (a
//       string). Every call gets exactly one answer. `args` is an object of JSON values.
//   window.__TAVELLE__.listen(event, handler) -> unlisten()
//       handler(payload, event) runs for every event of that name from the wizard, until the
//       returned function is called.
//   invoke and listen are also globals, for convenience.
//
// Window operations go through invoke() like any command, but the window carries them out
// itself; their names start with "window_":
//   window_close            asks the window to close; the close guard may refuse, and then the
//                           event "close-blocked" arrives
//   window_destroy          closes the window without asking
//   window_minimize         iconifies the window
//   window_toggle_maximize  maximises the window, or restores it when it is maximised
//   window_is_maximized     resolves with true or false
//   window_start_drag       moves the window with the mouse while the button pressed last is
//                           held down (called from a mouse-down handler)
//
// Elements marked with the attribute data-drag-region move the window when the left button goes
// down on them (not on a button, link or field inside them). A double click maximises or restores
// only in a region also marked data-drag-maximize (the title bar); elsewhere it is one more drag.
// Mark an element data-drag-region="false" to exclude it from an enclosing region.
(() => {
  'use strict';
  if (window.__TAVELLE__) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.tavelle : undefined;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  // An answer is the JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
  function settle(answer, resolve, reject) {
    let parsed = answer;
    if (typeof answer === 'string') {
      try {
        parsed = JSON.parse(answer);
      } catch (e) {
        reject('the wizard sent a malformed answer');
        return;
      }
    }
    if (parsed && parsed.ok === true) resolve(parsed.value);
    else if (parsed && typeof parsed.error === 'string') reject(parsed.error);
    else reject('the wizard sent a malformed answer');
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('the wizard is not reachable from this page');
        return;
      }
      const id = nextId++;
      let message;
      try {
        message = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? null : args });
      } catch (e) {
        reject('the arguments cannot be sent: ' + (e && e.message ? e.message : String(e)));
        return;
      }
      pending.set(id, { resolve, reject });
      let answer;
      try {
        answer = channel.postMessage(message);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
        return;
      }
      // A web view that answers messages directly settles the call here; an older one answers
      // later through _resolve(), and its postMessage() returns nothing or settles empty.
      if (answer && typeof answer.then === 'function') {
        answer.then(
          (text) => {
            if (text !== undefined && text !== null) resolveCall(id, text);
          },
          (e) => resolveCall(id, { ok: false, error: String(e && e.message ? e.message : e) }));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen() needs a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload, ev) => handler(payload, ev);
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  // Called by the wizard. Returns how many handlers received the event.
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return 0;
    let count = 0;
    for (const handler of Array.from(set)) {
      try {
        handler(payload, event);
      } catch (e) {
        console.error('listener for "' + event + '" failed:', e);
      }
      count++;
    }
    return count;
  }

  function resolveCall(id, answer) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    settle(answer, entry.resolve, entry.reject);
  }

  const api = { invoke, listen, _emit: emit, _resolve: resolveCall };
  Object.defineProperty(window, '__TAVELLE__', { value: api, writable: false, configurable: false });
  if (!('invoke' in window)) window.invoke = invoke;
  if (!('listen' in window)) window.listen = listen;

  const interactive = 'button, a, input, select, textarea, label, [contenteditable], [data-drag-region="false"]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-drag-region]');
    if (!region || region.getAttribute('data-drag-region') === 'false') return;
    const inner = e.target.closest(interactive);
    if (inner && region.contains(inner)) return;
    e.preventDefault();
    if (e.detail === 2 && region.hasAttribute('data-drag-maximize')) invoke('window_toggle_maximize').catch(() => {});
    else invoke('window_start_drag').catch(() => {});
  }, true);
})();
