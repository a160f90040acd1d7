// Only with TAVELLE_TEST_HOOKS=1: lets the desktop tests drive the page and watch it. Reports go
// to the wizard, which prints them on standard output as JSON lines.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.tavelleTestHook;
  const report = (entry) => channel.postMessage(JSON.stringify(entry));
  const api = window.__TAVELLE__;

  // Every event that reaches the page, with the number of the page's handlers that received it.
  const emit = api._emit;
  api._emit = (event, payload) => {
    const handlers = emit(event, payload);
    report({ type: 'event', event, payload, handlers });
    return handlers;
  };

  window.__TAVELLE_TEST__ = {
    // A call made on the tests' behalf, answered like any call of the page.
    invoke(tag, cmd, args) {
      api.invoke(cmd, args).then(
        (value) => report({ type: 'answer', tag, ok: true, value: value === undefined ? null : value }),
        (error) => report({ type: 'answer', tag, ok: false, error: String(error) }));
    },
    // Where the first element matching a CSS selector shows, in the window's pixels, once it is
    // scrolled into view: the tests click controls that have no fixed place on the screen.
    rect(tag, selector) {
      const element = document.querySelector(selector);
      if (!element) {
        report({ type: 'rect', tag, found: false });
        return;
      }
      element.scrollIntoView({ block: 'center', inline: 'nearest' });
      // Two frames: the scroll has been laid out and painted.
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const r = element.getBoundingClientRect();
        const scale = window.devicePixelRatio || 1;
        report({ type: 'rect', tag, found: true, x: r.left * scale, y: r.top * scale,
          width: r.width * scale, height: r.height * scale });
      }));
    },
  };

  window.addEventListener('error', (e) => report({ type: 'page-error', message: String(e.message) }));
  window.addEventListener('unhandledrejection', (e) => report({ type: 'page-error', message: String(e.reason) }));
  document.addEventListener('securitypolicyviolation', (e) =>
    report({ type: 'csp-violation', directive: e.violatedDirective, blocked: String(e.blockedURI) }));
  window.addEventListener('load', () => report({ type: 'loaded', title: document.title }));
})();
