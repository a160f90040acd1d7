// The device screen: connection method (cable or wireless), the device search, the wireless
// panel, and the confirmation of the phone found.
import { byId } from '../dom.js';
import { currentScreen, goTo, onEnter, showScreen, state } from '../flow.js';
import { t } from '../text.js';
import { searchOnce, startSearch, stopSearch } from './device-search.js';
import { resetIdentification } from './identify.js';
import { initManualPairing } from './manual-pairing.js';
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

function confirm() {
  stopSearch();
  stopQr();
  const profile = state.savedProfile;
  if (profile && profile.phoneSerial && profile.phoneSerial === state.currentDeviceId) {
    // The phone this computer set up before: an editing visit.
    state.isManagementSession = true;
    state.customerName = profile.customerName || '';
    state.serverDeviceNumber = profile.deviceNumber || '';
    state.namesFromProfile = true;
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

export function initDevice() {
  onEnter('device', enterDevice);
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
}
