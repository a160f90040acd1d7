// The restore screen: four rows; the second counts the apps brought back, with a bar.
import { byId } from '../dom.js';
import { showScreen } from '../flow.js';
import { setRestoreRow } from '../progress/task-rows.js';

function rows() {
  return document.querySelectorAll('#restore-tasks .task');
}

function setProgress(pct) {
  byId('restore-progress').setAttribute('aria-valuenow', String(pct));
  byId('restore-progress-fill').style.width = `${pct}%`;
}

export function resetRestore() {
  for (const r of rows()) setRestoreRow(r, '');
  byId('restore-count').textContent = '—';
  setProgress(0);
}

// Whether a restore row ended in error: the result screen then says some apps did not come back.
export function restoreHadError() {
  return Array.from(rows()).some((r) => r.dataset.status === 'error');
}

export function onRestoreStep(payload) {
  showScreen('restore');
  const index = payload?.index;
  const row = Number.isInteger(index) ? rows()[index] : undefined;
  if (row) setRestoreRow(row, payload.status);
  const total = payload?.total;
  if (index === 1 && typeof total === 'number' && Number.isFinite(total) && total > 0) {
    const done = typeof payload.done === 'number' && Number.isFinite(payload.done) ? payload.done : 0;
    // To the nearest whole number, a half going up; the percent sign before the number, as in
    // Turkish.
    const pct = Math.floor((done / total) * 100 + 0.5);
    byId('restore-count').textContent = `%${pct} · ${done}/${total}`;
    setProgress(Math.min(100, Math.max(0, pct)));
  }
}

export function initRestore() {
  resetRestore();
}
