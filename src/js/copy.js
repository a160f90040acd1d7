// Copy buttons beside values (device name, support number, customer name). A button copies its
// value's text, trimmed; an empty value or "—" copies nothing. Only a copy that reached the
// clipboard turns the button green with a check mark, for 1300 ms.
import { byId } from './dom.js';

const CONFIRM_MS = 1300;

const COPY_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="5.5" y="5.5" width="8" height="8" rx="1.6" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M3.5 10.5h-.3A1.2 1.2 0 012 9.3V3.2A1.2 1.2 0 013.2 2h6.1a1.2 1.2 0 011.2 1.2v.3" fill="none" stroke="currentColor" stroke-width="1.4"/></svg>';
const CHECK_ICON = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3.5 8.5l3 3 6-7" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>';

// The clipboard API where the page may use it, else the editing command on a scratch field.
async function writeClipboard(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    await navigator.clipboard.writeText(text);
    return;
  }
  const scratch = document.createElement('textarea');
  scratch.value = text;
  scratch.setAttribute('readonly', '');
  scratch.className = 'offscreen';
  document.body.append(scratch);
  scratch.select();
  const ok = document.execCommand('copy');
  scratch.remove();
  if (!ok) throw new Error('the copy command was refused');
}

async function copyFrom(button) {
  if (button.classList.contains('is-copied')) return;
  const source = byId(button.dataset.copy);
  const text = source ? source.textContent.trim() : '';
  if (!text || text === '—') return;
  try {
    await writeClipboard(text);
  } catch (e) {
    console.warn('copy to the clipboard failed:', e && e.message ? e.message : e);
    return;
  }
  button.classList.add('is-copied');
  button.innerHTML = CHECK_ICON;
  setTimeout(() => {
    button.classList.remove('is-copied');
    button.innerHTML = COPY_ICON;
  }, CONFIRM_MS);
}

export function initCopyButtons() {
  for (const button of document.querySelectorAll('button[data-copy]')) {
    button.innerHTML = COPY_ICON;
    button.addEventListener('click', () => copyFrom(button));
  }
}
