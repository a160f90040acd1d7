// The core's progress events. Each switches to its own screen, so the page follows the setup:
// accounts → device owner (with reboot phases) → restore → result. They count only while a run is
// active: after going back, a late event must not bring a dead screen back or re-arm the guard.
//
// A page that starts while a run is under way or has just finished (the window reloads the page
// when its web process ends, and a language change reloads it) asks the core where the run stands
// and shows that screen as it stands, with the close guard the screen needs.
import { invoke, listen, logFailure, send } from './js/bridge.js';
import { showScreen, state } from './js/flow.js';
import { adoptRunFacts, isResultOf, run, endRun, rejoinRun } from './js/run.js';
import { beginProgress } from './js/progress/begin.js';
import { onConnectionStatus } from './js/progress/connection.js';
import { onPhoneCheck } from './js/progress/phone-check.js';
import { onInstallConfirm } from './js/progress/install-confirm.js';
import { onAccountScan } from './js/screens/accounts.js';
import { followSerial, onOwnerError, onOwnerStep, onRebootStatus } from './js/screens/devowner.js';
import { isLockedDown, onProvisioningDone } from './js/screens/done.js';
import { onRestoreStep } from './js/screens/restore.js';

// Events that come while the page asks where a run stands: kept, and handled once the answer has
// been shown (an event the snapshot already holds is handled twice, to the same effect).
let held = null;

function whileRunning(name, handler) {
  listen(name, (payload) => {
    if (held) {
      held.push(() => handleWhileRunning(name, handler, payload));
      return;
    }
    handleWhileRunning(name, handler, payload);
  });
}

function handleWhileRunning(name, handler, payload) {
  if (!run.active) return;
  try {
    handler(payload);
  } catch (e) {
    logFailure(`${name} handler`, e);
  }
}

// The setup has run: remember this customer and phone on this computer when the operator asked
// for it, with what start_provisioning was sent.
function rememberProfile() {
  if (!run.remember) return;
  send('save_profile', {
    profile: {
      customerName: run.customerName,
      deviceNumber: run.serverDeviceNumber,
      phoneSerial: run.phoneSerial,
      phoneModel: run.phoneModel,
      savedAt: Date.now(),
      phoneIdentity: run.phoneIdentity,
    },
  });
}

export function listenToProgress() {
  whileRunning('phone-check', onPhoneCheck);
  whileRunning('account-scan-update', onAccountScan);
  whileRunning('device-owner-step', onOwnerStep);
  whileRunning('device-owner-error', onOwnerError);
  whileRunning('reboot-status', onRebootStatus);
  whileRunning('restore-step', onRestoreStep);
  whileRunning('connection-status', onConnectionStatus);
  whileRunning('install-confirm', onInstallConfirm);
  whileRunning('provisioning-done', (payload) => {
    // A phone that is not locked down keeps its run: "Tekrar Dene" brings its result again.
    const locked = isLockedDown(payload);
    if (locked) endRun();
    onProvisioningDone(payload);
    if (locked) {
      rememberProfile();
      takeCoresResult();
    }
  });
}

// The run has ended: what the core keeps of it replaces what the page sent, so that the result
// screen and the sheet are the same whether the page was reloaded or not. A failure leaves the
// page's own copy.
async function takeCoresResult() {
  const serial = run.phoneSerial;
  let snap = null;
  try {
    snap = await invoke('get_provisioning_state');
  } catch (e) {
    logFailure('get_provisioning_state', e);
    return;
  }
  if (!isResultOf(snap, serial) || run.active) return;
  adoptRunFacts(snap);
  onProvisioningDone(snap.result, { show: false });
}


const SCREENS = new Set(['accounts', 'devowner', 'restore', 'done']);
const text = (v) => (typeof v === 'string' ? v : '');
const object = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const statuses = (v) => (Array.isArray(v) ? v : []);

// Whether the snapshot shows a run a page should show: one under way, or one that has finished
// (its result stays until a new run starts).
function worthShowing(snap) {
  if (!snap || !SCREENS.has(snap.screen)) return false;
  return snap.running === true || object(snap.result) !== null;
}

// Rebuilds the progress screens from the snapshot through the same handlers the events use, then
// shows the screen the run is on. Resolves with whether a run is shown.
export function rejoin(snap) {
  if (!worthShowing(snap)) return false;
  const serial = text(snap.serial);
  rejoinRun(snap, serial);
  state.currentDeviceId = serial || null;
  beginProgress(serial);
  const check = object(snap.phoneCheck);
  if (check) onPhoneCheck(check);
  const scan = object(snap.accountScan);
  if (scan) onAccountScan(scan);
  statuses(snap.deviceOwnerSteps).forEach((status, index) => {
    if (status) onOwnerStep({ index, status });
  });
  const error = object(snap.deviceOwnerError);
  if (error) onOwnerError(error);
  const reboot = object(snap.rebootStatus);
  if (reboot) onRebootStatus(reboot);
  // An install that waits for the phone's question: what to tap on the phone, over the screen.
  const confirm = object(snap.installConfirm);
  if (confirm && snap.running === true) onInstallConfirm(confirm);
  followSerial(serial);
  statuses(snap.restoreSteps).forEach((status, index) => {
    const step = { index, status };
    if (index === 1 && Number.isSafeInteger(snap.restoreTotal)) Object.assign(step, { done: snap.restoreDone, total: snap.restoreTotal });
    if (status || step.total) onRestoreStep(step);
  });
  const result = object(snap.result);
  if (result) {
    // The result was remembered when it came; showing it again remembers nothing. A phone that
    // is not locked down keeps its run, which waits for "Tekrar Dene".
    if (isLockedDown(result) || snap.running !== true) endRun();
    onProvisioningDone(result);
  }
  showScreen(snap.screen);
  return true;
}

// Asks the core at start; a failure is only logged and the page starts as a fresh one.
export async function askForRun() {
  held = [];
  try {
    return await invoke('get_provisioning_state');
  } catch (e) {
    logFailure('get_provisioning_state', e);
    return null;
  }
}

// Handles the events that came while asking, after the answer has been shown.
export function releaseHeldEvents() {
  const waiting = held ?? [];
  held = null;
  for (const handle of waiting) handle();
}
