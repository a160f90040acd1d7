// The page's only way to the wizard: call a command by name with an object of arguments, and
// listen to an event by name. The wizard's shell injects window.__TAVELLE__ before the page runs;
// a browser test puts its own double there.

function api() {
  return window.__TAVELLE__;
}

// Resolves with the command's JSON answer; rejects with the wizard's text (a string).
export function invoke(name, args) {
  const bridge = api();
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('Sihirbaza ulaşılamıyor.');
  }
  try {
    return Promise.resolve(bridge.invoke(name, args));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// Calls a command whose answer the page does not need, without waiting; a failure is only logged.
export function send(name, args) {
  invoke(name, args).catch((e) => logFailure(name, e));
}

export function listen(event, handler) {
  const bridge = api();
  if (!bridge || typeof bridge.listen !== 'function') return () => {};
  return bridge.listen(event, handler);
}

// A rejection is normally the wizard's Turkish text; anything else is turned into text.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

export function logFailure(what, e) {
  console.error(`${what} failed: ${errorText(e)}`);
}
