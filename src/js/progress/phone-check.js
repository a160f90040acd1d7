// The run's phone check, over whichever progress screen the run is at. While something stands in
// the way the run waits, checking again by itself; the box says what to do on the phone, and
// "Tekrar kontrol et" asks for the check at once. Once ready only the warnings stay, as advice for
// the rest of the run.
import { invoke, logFailure } from '../bridge.js';
import { byId } from '../dom.js';
import { onScreenChange } from '../flow.js';
import { fillCheckItems } from '../check/check-items.js';
import { t } from '../text.js';
import { onProgressReset } from './begin.js';

const PROGRESS_SCREENS = new Set(['accounts', 'devowner', 'restore']);
const list = (v) => (Array.isArray(v) ? v : []);

export function onPhoneCheck(payload) {
  const box = byId('run-check');
  const blocked = payload?.phase === 'blocked';
  if (!blocked && payload?.phase !== 'ready') return;  // a phase this page does not know
  const warnings = list(payload.warnings);
  fillCheckItems(byId('run-check-list'), blocked ? payload.blockers : [], warnings);
  const line = byId('run-check-status');
  line.hidden = !blocked;
  line.textContent = blocked ? t('check.runBlocked', 'Kurulum bekliyor. Telefonda şunları yap; bitince kendiliğinden devam eder:') : '';
  byId('run-check-again').hidden = !blocked;
  byId('run-check-again').disabled = false;
  box.hidden = !blocked && warnings.length === 0;
}

async function recheckNow() {
  const button = byId('run-check-again');
  button.disabled = true;
  try {
    await invoke('recheck_phone_now');
  } catch (e) {
    logFailure('recheck_phone_now', e);
  }
  button.disabled = false;
}

export function initRunCheck() {
  const reset = () => {
    byId('run-check').hidden = true;
    byId('run-check-list').replaceChildren();
  };
  reset();
  onProgressReset(reset);
  byId('run-check-again').addEventListener('click', recheckNow);
  onScreenChange((name) => {
    byId('run-check-area').hidden = !PROGRESS_SCREENS.has(name);
  });
}
