// The look of a task row on the device-owner and restore screens. A row's status is absent or one
// of "running", "done", "error".
import { t } from '../text.js';

const STATUSES = ['running', 'done', 'error'];

function badge(text, kind) {
  const b = document.createElement('span');
  b.className = `badge badge-${kind}`;
  b.textContent = text;
  return b;
}

function spinner() {
  const s = document.createElement('span');
  s.className = 'spinner';
  s.setAttribute('aria-hidden', 'true');
  return s;
}

function normal(status) {
  return STATUSES.includes(status) ? status : '';
}

function markClasses(row, status) {
  for (const s of STATUSES) row.classList.toggle(`is-${s}`, status === s);
  row.classList.remove('is-stopped');
  row.dataset.status = status;
}

// A row whose step was under way when the run stopped by itself: its spinner gives way to
// "Durdu" (a restore row's circle to a dash). The next status the row gets replaces it.
export function stopRow(row) {
  markClasses(row, '');
  row.classList.add('is-stopped');
  row.dataset.status = 'stopped';
  const slot = row.querySelector('.tk-state');
  if (slot) slot.replaceChildren(badge(t('progress.stopped', 'Durdu'), 'stopped'));
  const mark = row.querySelector('.tk-mark');
  if (mark && !slot) mark.textContent = '–';
}

// Device-owner rows: "Bekleniyor" without status, a spinner while running, "Tamamlandı" when done,
// the error colour on error.
export function setOwnerRow(row, status) {
  const s = normal(status);
  markClasses(row, s);
  const slot = row.querySelector('.tk-state');
  if (s === 'running') slot.replaceChildren(spinner());
  else if (s === 'done') slot.replaceChildren(badge(t('progress.done', 'Tamamlandı'), 'done'));
  else if (s === 'error') slot.replaceChildren(badge('!', 'error'));
  else slot.replaceChildren(badge(t('progress.waiting', 'Bekleniyor'), 'waiting'));
}

// Restore rows: an empty circle without status, a spinner while running, a filled circle with a
// check mark when done, the error look on error. The count row has no circle.
export function restoreRows() {
  return document.querySelectorAll('#restore-tasks .task');
}

// Whether a restore row ended in error: the result screen then says some apps did not come back.
export function restoreHadError() {
  return Array.from(restoreRows()).some((r) => r.dataset.status === 'error');
}

export function setRestoreRow(row, status) {
  const s = normal(status);
  markClasses(row, s);
  const mark = row.querySelector('.tk-mark');
  if (!mark) return;
  if (s === 'running') mark.replaceChildren(spinner());
  else if (s === 'done') mark.textContent = '✓';
  else if (s === 'error') mark.textContent = '!';
  else mark.replaceChildren();
}
