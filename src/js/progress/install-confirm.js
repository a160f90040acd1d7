// An install that waits for the phone's own question (MIUI and HyperOS ask about every install
// from the computer): one line over whichever progress screen the run is at, saying what to tap
// on the phone, gone once the install has its answer. A refusal is named by the step that
// installed.
import { byId } from '../dom.js';
import { coreText } from '../text.js';
import { onProgressReset } from './begin.js';

function hide() {
  const line = byId('install-confirm-line');
  line.hidden = true;
  line.textContent = '';
}

export function onInstallConfirm(payload) {
  const phase = payload?.phase;
  if (phase === 'waiting') {
    const line = byId('install-confirm-line');
    line.textContent = typeof payload.message === 'string' ? coreText(payload.message) : '';
    line.hidden = line.textContent === '';
  } else if (phase === 'done') {
    hide();
  }
  // A phase this page does not know keeps what it shows.
}

export function initInstallConfirm() {
  hide();
  onProgressReset(hide);
}
