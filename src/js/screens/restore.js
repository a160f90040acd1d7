// The restore screen: four rows; the second counts the apps brought back, with a bar.
import { byId } from '../dom.js';
import { coreText, tf } from '../text.js';
import { showScreen } from '../flow.js';
import { onProgressReset } from '../progress/begin.js';
import { percentDone } from '../progress/percent.js';
import { restoreRows, setRestoreRow } from '../progress/task-rows.js';

function setProgress(pct) {
  byId('restore-progress').setAttribute('aria-valuenow', String(pct));
  byId('restore-progress-fill').style.width = `${pct}%`;
}

function resetRestore() {
  for (const r of restoreRows()) setRestoreRow(r, '');
  const box = byId('restore-msg');
  box.hidden = true;
  box.textContent = '';
  byId('restore-count').textContent = '—';
  setProgress(0);
}

export function onRestoreStep(payload) {
  showScreen('restore');
  const index = payload?.index;
  const row = Number.isInteger(index) ? restoreRows()[index] : undefined;
  if (row) setRestoreRow(row, payload.status);
  // The phone refused the installs: what to do on it (the run then waits in the phone check).
  if (payload?.status === 'error' && typeof payload.message === 'string' && payload.message) {
    const box = byId('restore-msg');
    box.textContent = coreText(payload.message);
    box.hidden = false;
  }
  const total = payload?.total;
  if (index === 1 && Number.isSafeInteger(total) && total > 0) {
    const done = Number.isSafeInteger(payload.done) ? payload.done : 0;
    // The percent sign stands where the language puts it: before the number in Turkish, after
    // it in English.
    const pct = percentDone(done, total);
    byId('restore-count').textContent = `${tf('restore.percent', '%{pct}', { pct })} · ${done}/${total}`;
    setProgress(pct);
  }
}

export function initRestore() {
  resetRestore();
  onProgressReset(resetRestore);
}
