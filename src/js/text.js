// Text lookups for the page logic. They are asked at the moment a text is written, because the
// language is chosen only after the scripts load. Without the text engine the Turkish fallback
// stands, so the page still works.

export function t(key, fallback) {
  const engine = window.TVI18n;
  return engine ? engine.t(key, fallback) : fallback;
}

export function tf(key, fallback, params) {
  const engine = window.TVI18n;
  if (engine) return engine.tf(key, fallback, params);
  let text = fallback;
  for (const [name, value] of Object.entries(params || {})) text = text.split(`{${name}}`).join(String(value));
  return text;
}

// A text the core sent (a status, an error), in the page's language with its variable parts carried
// over; a text from outside (adb's own words) stays as it came. Written as text, never as markup.
export function coreText(text) {
  const engine = window.TVI18n;
  return engine && typeof engine.core === 'function' ? engine.core(text) : text;
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Writes one of the page's own texts that carries emphasis (<strong>) into an element. Only the
// page's texts are markup: every parameter is escaped before it goes in.
export function setMarkup(el, key, fallback, params) {
  const escaped = {};
  for (const [name, value] of Object.entries(params || {})) escaped[name] = escapeHtml(value);
  el.innerHTML = tf(key, fallback, escaped);
}

// Writes outside or plain text: never parsed as markup.
export function setText(el, text) {
  el.textContent = text;
}
