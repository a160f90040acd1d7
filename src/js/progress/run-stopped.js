// A run that stopped by itself mid-way (its phone did not come back in time). The progress screen
// it stopped on stays, saying why, but nothing on it goes on turning and nothing invites a step
// the run can no longer take: its heading says the setup stopped (its lead and its "setup in
// progress" warning go), running rows say "Durdu", the account row stops pulsing and the account
// status (which speaks of the run's next step) goes, the buttons of the run's waits go, and the
// screen's own row of buttons holds the one
// way on, back to the setup options (a new start carries on from what the phone holds). The close
// guard is let go: closing the window now leaves nothing less done.
import { send } from '../bridge.js';
import { byId } from '../dom.js';
import { endRun } from '../run.js';
import { t } from '../text.js';
import { goBackFromRun, onProgressReset } from './begin.js';
import { restoreRows, stopRow } from './task-rows.js';

// What belongs to a run that still goes.
const RUN_CONTROLS = [
  'accounts-back', 'accounts-hint', 'accounts-continue',
  'devowner-back', 'devowner-retry', 'devowner-reboot-retry', 'devowner-reconnect',
  'run-check', 'install-confirm-line',
];
// What comes back at a new start (the rest is the screens' own resets).
const BACK_BUTTONS = ['accounts-back', 'devowner-back'];

const all = (selector) => document.querySelectorAll(selector);
const SCREENS = ['#screen-accounts', '#screen-devowner', '#screen-restore'];
// What says that the run goes on.
const GOING_ON = SCREENS.flatMap((s) => [`${s} > .lead`, `${s} > .warn-box`]).join(', ');

export function showRunStopped() {
  endRun();
  send('set_provisioning_active', { active: false });
  for (const row of [...all('#devowner-tasks .task'), ...restoreRows()]) {
    if (row.dataset.status === 'running') stopRow(row);
  }
  for (const row of all('#accounts-list .acc-row.is-active')) row.classList.remove('is-active');
  byId('accounts-status').closest('.status-box').hidden = true;
  for (const id of RUN_CONTROLS) byId(id).hidden = true;
  for (const el of all(GOING_ON)) el.hidden = true;
  for (const h1 of all(SCREENS.map((s) => `${s} > h1`).join(', '))) {
    h1.dataset.runningTitle ??= h1.innerHTML;
    h1.textContent = t('run.stoppedTitle', 'Kurulum durdu.');
  }
  for (const el of all('.run-stopped-back, .run-stopped-actions')) el.hidden = false;
}

export function initRunStopped() {
  const reset = () => {
    for (const el of all('.run-stopped-back, .run-stopped-actions')) el.hidden = true;
    for (const id of BACK_BUTTONS) byId(id).hidden = false;
    byId('accounts-status').closest('.status-box').hidden = false;
    for (const el of all(GOING_ON)) el.hidden = false;
    for (const h1 of all('h1[data-running-title]')) {
      h1.innerHTML = h1.dataset.runningTitle;
      delete h1.dataset.runningTitle;
    }
  };
  reset();
  onProgressReset(reset);
  // The run has ended already: nothing to ask before leaving.
  for (const button of all('.run-stopped-back')) button.addEventListener('click', goBackFromRun);
}
