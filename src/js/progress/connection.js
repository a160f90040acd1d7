// The run's connection lines. When adb's server loses the phone (another program on this computer
// restarted it), the core brings the phone back by itself and says so: one line over whichever
// progress screen shows ("Bağlantı yenileniyor…"), gone once the phone is back, or the reason the
// run stopped when it did not come back, with the way back to the setup options (the restore screen
// has no button of its own). Another adb taking the server is named once and stays
// said for the rest of the run.
import { byId } from '../dom.js';
import { onScreenChange } from '../flow.js';
import { coreText } from '../text.js';
import { goBackFromRun, onProgressReset } from './begin.js';

const PROGRESS_SCREENS = new Set(['accounts', 'devowner', 'restore']);

function show(id, text, tone) {
  const line = byId(id);
  line.textContent = text;
  line.classList.toggle('is-error', tone === 'error');
  line.classList.toggle('is-info', tone !== 'error');
  line.hidden = false;
}

function hide(id) {
  const line = byId(id);
  line.hidden = true;
  line.textContent = '';
}

export function onConnectionStatus(payload) {
  const message = typeof payload?.message === 'string' ? coreText(payload.message) : '';
  switch (payload?.phase) {
    case 'renewing': show('connection-line', message, 'info'); break;
    case 'renewed': hide('connection-line'); break;
    case 'lost':
      show('connection-line', message, 'error');
      byId('connection-stopped').hidden = false;
      break;
    case 'otherAdb': show('other-adb-line', message, 'info'); break;
    default: break;  // a phase this page does not know keeps what it shows
  }
}

export function initConnectionLines() {
  const reset = () => {
    hide('connection-line');
    hide('other-adb-line');
    byId('connection-stopped').hidden = true;
  };
  reset();
  onProgressReset(reset);
  byId('connection-back').addEventListener('click', goBackFromRun);
  // Only the progress screens carry them; the result and every screen before a run do not.
  onScreenChange((name) => {
    byId('connection-lines').hidden = !PROGRESS_SCREENS.has(name);
  });
}
