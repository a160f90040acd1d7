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

  // A call made on the tests' behalf, answered like any call of the page.
  window.__TAVELLE_TEST__ = {
    invoke(tag, cmd, args) {
      api.invoke(cmd, args).then(
        (value) => report({ type: 'answer', tag, ok: true, value: value === undefined ? null : value }),
        (error) => report({ type: 'answer', tag, ok: false, error: String(error) }));
    },
  };

  window.addEventListener('error', (e) => report({ type: 'page-error', message: String(e.message) }));
  document.addEventListener('securitypolicyviolation', (e) =>
    report({ type: 'csp-violation', directive: e.violatedDirective, blocked: String(e.blockedURI) }));
  window.addEventListener('load', () => report({ type: 'loaded', title: document.title }));
})();
