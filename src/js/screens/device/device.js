// The device screen: connection method (cable or wireless), the device search, the wireless
// panel, and the confirmation of the phone found.
import { invoke, logFailure } from '../../bridge.js';
import { byId } from '../../dom.js';
import { currentScreen, goTo, onEnter, showScreen, state } from '../../flow.js';
import { t } from '../../text.js';
import { searchOnce, startSearch, stopSearch } from './device-search.js';
import { resetIdentification } from './identify.js';
import { initManualPairing } from './manual-pairing.js';
import { initPhoneCheck } from './phone-check.js';
import { startQr, stopQr } from './qr-pairing.js';

let method = 'wired';

function markMethod() {
  for (const [id, m] of [['conn-wired', 'wired'], ['conn-wireless', 'wireless']]) {
    const b = byId(id);
    b.classList.toggle('is-selected', method === m);
    b.setAttribute('aria-checked', String(method === m));
    // One stop in the tab order for the group: the chosen method; the arrow keys move within it.
    b.tabIndex = method === m ? 0 : -1;
  }
  const wireless = method === 'wireless';
  byId('wl-panel').hidden = !wireless;
  byId('device-status-box').hidden = wireless;
  const tip = byId('device-tip');
  tip.dataset.i18n = wireless ? 'device.tip.wireless' : 'device.tip.wired';
  tip.textContent = wireless
    ? t('device.tip.wireless', 'Telefon ile bilgisayarın aynı Wi-Fi ağında olmalı. Misafir ağı ya da cihaz yalıtımı varsa telefonu bulamayabiliriz.')
    : t('device.tip.wired', 'Telefonunu ilk kez bağlıyorsan, USB hata ayıklama iznini onayladığından emin ol.');
}

function chooseWireless() {
  method = 'wireless';
  markMethod();
  stopSearch();
  startQr();
}

function chooseWired() {
  method = 'wired';
  markMethod();
  stopQr();
  byId('qr-status').textContent = '';
  startSearch();
}

// Every entry forgets the phone shown before and looks again. The search comes first whatever the
// method: a phone still connected over Wi-Fi is offered at once. With the wireless method a QR
// code follows only when that search found no phone.
async function enterDevice() {
  resetIdentification();
  showScreen('device');
  if (method !== 'wireless') {
    startSearch();
    return;
  }
  stopQr();
  const found = await searchOnce();
  if (!found && method === 'wireless' && currentScreen() === 'device') startQr();
}

// The arrow keys move through the connection methods and choose the one they reach.
function onMethodKey(e) {
  const order = ['conn-wired', 'conn-wireless'];
  const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
  if (!step) return;
  e.preventDefault();
  const at = order.indexOf(method === 'wired' ? 'conn-wired' : 'conn-wireless');
  const next = order[(at + step + order.length) % order.length];
  byId(next).focus();
  byId(next).click();
}

function back() {
  stopSearch();
  stopQr();
  goTo('prepare');
}

// Who the phone is and whether it is still set up; null when the phone cannot be asked.
async function readPhoneSetup(deviceId) {
  try {
    const answer = await invoke('get_phone_setup', { deviceId });
    return answer && typeof answer === 'object' ? answer : null;
  } catch (e) {
    logFailure('get_phone_setup', e);
    return null;
  }
}

// The remembered profile's customer and support number, for this phone.
function takeProfileNames(profile) {
  state.customerName = profile.customerName || '';
  state.serverDeviceNumber = profile.deviceNumber || '';
  state.namesFromProfile = true;
}

// The phone is the remembered one only when it says it is the same phone (its identity), never
// because adb lists it under the same serial: a Wi-Fi address is handed on, and cheap phones
// share serial numbers. A profile of an older wizard has no identity and belongs to no phone.
async function confirm() {
  stopSearch();
  stopQr();
  const deviceId = state.currentDeviceId;
  const button = byId('device-confirm');
  button.disabled = true;
  const phone = await readPhoneSetup(deviceId);
  button.disabled = false;
  // Another phone was found, or the operator went back, while this one was asked.
  if (state.currentDeviceId !== deviceId || currentScreen() !== 'device') return;
  state.currentDeviceIdentity = typeof phone?.identity === 'string' ? phone.identity : '';
  const profile = state.savedProfile;
  const remembered = Boolean(profile && typeof profile.phoneIdentity === 'string' && profile.phoneIdentity
    && profile.phoneIdentity === state.currentDeviceIdentity);
  if (remembered && !(phone.launcherInstalled === true && phone.deviceOwner === true)) {
    // The remembered phone without its launcher, or with one that is not its device owner: it was
    // reset, or its setup was undone. An editing visit would change nothing on it: a new setup is
    // offered instead, with the remembered customer offered (the operator may change them).
    byId('device-confirm').hidden = true;
    byId('device-reset').hidden = false;
    byId('device-fresh-setup').focus();
    return;
  }
  if (remembered) {
    // The phone this computer set up before: an editing visit.
    state.isManagementSession = true;
    takeProfileNames(profile);
  } else {
    // A first setup. The profile is remembered only once the setup has run. The remembered
    // customer's name and support number are another phone's: they must not reach this one.
    state.isManagementSession = false;
    if (state.namesFromProfile) {
      state.customerName = '';
      state.serverDeviceNumber = '';
      state.namesFromProfile = false;
    }
  }
  goTo('apps');
}

// A fresh setup of the remembered phone that was reset: its customer and support number are
// offered on the finish screen, where the operator may change them.
function freshSetup() {
  state.isManagementSession = false;
  if (state.savedProfile) takeProfileNames(state.savedProfile);
  goTo('apps');
}

export function initDevice() {
  onEnter('device', enterDevice);
  byId('device-fresh-setup').addEventListener('click', freshSetup);
  byId('conn-wired').addEventListener('click', () => {
    if (method !== 'wired') chooseWired();
  });
  byId('conn-wireless').addEventListener('click', () => {
    if (method !== 'wireless') chooseWireless();
  });
  byId('conn-methods').addEventListener('keydown', onMethodKey);
  byId('qr-refresh').addEventListener('click', startQr);
  byId('device-back').addEventListener('click', back);
  byId('device-confirm').addEventListener('click', confirm);
  initManualPairing();
  initPhoneCheck();
}
