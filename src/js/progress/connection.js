// The run's connection lines. When adb's server loses the phone (another program on this computer
// restarted it, or the phone was unplugged), the core brings the phone back by itself and says so:
// one line over whichever progress screen shows ("Bağlantı yenileniyor…", and once the phone has
// stayed away, what to do), with the seconds the run still waits for it as the core counts them,
// gone once the phone is back; or the reason the run stopped when it did not come back, and the
// screen then shows the run as stopped (run-stopped.js). Another adb taking the server is named
// once and stays said for the rest of the run.
import { byId } from '../dom.js';
import { onScreenChange } from '../flow.js';
import { coreText, setMarkup } from '../text.js';
import { onProgressReset } from './begin.js';
import { showRunStopped } from './run-stopped.js';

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

// "Telefon 42 sn içinde geri gelmezse kurulum durur." with the core's count; hidden without one.
function secondsLeft(seconds) {
  const line = byId('connection-left');
  if (!Number.isSafeInteger(seconds) || seconds < 0) {
    hide('connection-left');
    return;
  }
  setMarkup(line, 'connection.secondsLeft', 'Telefon <strong>{n} sn</strong> içinde geri gelmezse kurulum durur.', { n: seconds });
  line.hidden = false;
}

export function onConnectionStatus(payload) {
  const message = typeof payload?.message === 'string' ? coreText(payload.message) : '';
  switch (payload?.phase) {
    case 'renewing':
      show('connection-line', message, 'info');
      secondsLeft(payload.secondsLeft);
      break;
    case 'renewed':
      hide('connection-line');
      hide('connection-left');
      break;
    case 'lost':
      show('connection-line', message, 'error');
      hide('connection-left');
      showRunStopped();
      break;
    case 'otherAdb': show('other-adb-line', message, 'info'); break;
    default: break;  // a phase this page does not know keeps what it shows
  }
}

export function initConnectionLines() {
  const reset = () => {
    hide('connection-line');
    hide('connection-left');
    hide('other-adb-line');
  };
  reset();
  onProgressReset(reset);
  // Only the progress screens carry them; the result and every screen before a run do not.
  onScreenChange((name) => {
    byId('connection-lines').hidden = !PROGRESS_SCREENS.has(name);
  });
}
