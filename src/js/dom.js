// Small DOM helpers shared by the screens.

export const byId = (id) => document.getElementById(id);

export function show(el, visible = true) {
  el.hidden = !visible;
}

export function hide(el) {
  el.hidden = true;
}

// A status line that can switch between its normal and its error tone.
export function setStatus(el, text, tone = '') {
  el.textContent = text;
  el.classList.toggle('is-error', tone === 'error');
  el.classList.toggle('is-ok', tone === 'ok');
  el.classList.toggle('is-warn', tone === 'warn');
}

// The upper-cased first letter of a trimmed text, by Turkish rules ("i" gives "İ"); "?" for none.
export function initialOf(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return '?';
  return Array.from(trimmed)[0].toLocaleUpperCase('tr');
}
