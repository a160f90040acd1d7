// The wizard's page: entry point.
//
// Screens (each a <section id="screen-<name>" data-screen="<name>">, exactly one shown):
//   prepare   how to turn on USB debugging                      js/screens/prepare.js
//   device    cable or wireless, search, QR and manual pairing  js/screens/device/ (device.js, device-search,
//             and the confirmation of the phone found             qr-pairing, manual-pairing, identify)
//   profile   returning operator: the remembered customer        js/screens/profile.js
//   apps      the apps that stay available                       js/screens/apps.js
//   finish    summary, lock options, customer details, start     js/screens/finish.js
//   accounts  account preparation progress                       js/screens/accounts.js
//   devowner  device-owner setup progress, reboots, retries      js/screens/devowner.js
//   restore   app restore progress                               js/screens/restore.js
//   done      result                                             js/screens/done.js
// The frame (title bar, theme, settings and help panels, developer switcher) is under js/frame/,
// the progress events in events.js, the close dialog in js/close-dialog.js.
import { invoke, logFailure, send } from './js/bridge.js';
import { initCloseDialog } from './js/close-dialog.js';
import { initCopyButtons } from './js/copy.js';
import { initCutOff, showCutOffRuns } from './js/frame/cut-off.js';
import { initDevSwitcher } from './js/frame/dev-switcher.js';
import { initShopLines } from './js/frame/shop-lines.js';
import { initPanels } from './js/frame/panels.js';
import { initReopen, screenBeforeReopen } from './js/frame/reopen.js';
import { initTheme } from './js/frame/theme.js';
import { initTitlebar } from './js/frame/titlebar.js';
import { goTo, state } from './js/flow.js';
import { askForRun, listenToProgress, rejoin, releaseHeldEvents } from './events.js';
import { initAccounts } from './js/screens/accounts.js';
import { initApps } from './js/screens/apps.js';
import { initDevice } from './js/screens/device/device.js';
import { initDevowner } from './js/screens/devowner.js';
import { initConnectionLines } from './js/progress/connection.js';
import { initRunStopped } from './js/progress/run-stopped.js';
import { initRunCheck } from './js/progress/phone-check.js';
import { initInstallConfirm } from './js/progress/install-confirm.js';
import { initDone } from './js/screens/done.js';
import { initFinish } from './js/screens/finish.js';
import { initPrepare } from './js/screens/prepare.js';
import { initProfile } from './js/screens/profile.js';
import { initSheet } from './js/sheet.js';
import { initRestore } from './js/screens/restore.js';

// An illustration that cannot be loaded is removed rather than shown broken.
function dropBrokenImages() {
  for (const img of document.querySelectorAll('img.illustration')) {
    if (img.complete && img.naturalWidth === 0) img.remove();
    else img.addEventListener('error', () => img.remove(), { once: true });
  }
}

// Resolves with whether a profile is remembered.
async function loadProfile() {
  let profile = null;
  try {
    profile = await invoke('load_saved_profile');
  } catch (e) {
    logFailure('load_saved_profile', e);
    return false;
  }
  if (!profile || typeof profile !== 'object') return false;
  state.savedProfile = profile;
  state.customerName = typeof profile.customerName === 'string' ? profile.customerName : '';
  state.serverDeviceNumber = typeof profile.deviceNumber === 'string' ? profile.deviceNumber : '';
  state.namesFromProfile = true;
  return true;
}

// A run under way or just finished is shown as it stands, and its screen sets the close guard it
// needs; otherwise the page starts afresh. Both questions are asked at once: the start waits for
// one round trip.
async function chooseFirstScreen(asking, profiling) {
  const [snapshot, remembered] = await Promise.all([asking, profiling]);
  const rejoined = rejoin(snapshot);
  releaseHeldEvents();
  if (rejoined) return;
  // A wizard that starts afresh says which runs were cut off (the cards stay on the first screen).
  showCutOffRuns();
  const before = screenBeforeReopen();
  if (before) goTo(before);
  else if (remembered) goTo('profile');
}

function start() {
  // Until the core has said whether a run is under way, the page runs no setup: drop a guard an
  // earlier page may have left set (a rejoined critical screen sets it again).
  send('set_provisioning_active', { active: false });
  // i18n.js has applied the language already; without it the page shows its Turkish markup
  // rather than staying hidden.
  document.documentElement.removeAttribute('data-i18n-pending');
  dropBrokenImages();
  initReopen();
  initCutOff();
  const asking = askForRun();
  const profiling = loadProfile();
  initTitlebar();
  initTheme();
  initPanels();
  initCopyButtons();
  initPrepare();
  initDevice();
  initProfile();
  initApps();
  initFinish();
  initAccounts();
  initDevowner();
  initConnectionLines();
  initRunStopped();
  initRunCheck();
  initInstallConfirm();
  initRestore();
  initDone();
  initSheet();
  listenToProgress();
  initCloseDialog();
  initDevSwitcher();
  initShopLines();
  chooseFirstScreen(asking, profiling);
}

start();
