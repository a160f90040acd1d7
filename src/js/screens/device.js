// The device screen: connection method (cable or wireless), the device search, the wireless
// panel, and the confirmation of the phone found.
import { byId } from '../dom.js';
import { showScreen, state } from '../flow.js';
import { t } from '../text.js';
import { enterApps } from './apps.js';
import { startSearch, stopSearch } from './device-search.js';
import { resetIdentification } from './identify.js';
import { initManualPairing } from './manual-pairing.js';
import { enterPrepare } from './prepare.js';
import { startQr, stopQr } from './qr-pairing.js';

let method = 'wired';

function markMethod() {
  for (const [id, m] of [['conn-wired', 'wired'], ['conn-wireless', 'wireless']]) {
    const b = byId(id);
    b.classList.toggle('is-selected', method === m);
    b.setAttribute('aria-checked', String(method === m));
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

// Every entry forgets the phone shown before and looks again, by the method chosen last.
export function enterDevice() {
  resetIdentification();
  showScreen('device');
  if (method === 'wireless') startQr();
  else startSearch();
}

function back() {
  stopSearch();
  stopQr();
  enterPrepare();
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
  } else {
    // A first setup. The profile is remembered only once the setup has run.
    state.isManagementSession = false;
  }
  enterApps();
}

export function initDevice() {
  byId('conn-wired').addEventListener('click', () => {
    if (method !== 'wired') chooseWired();
  });
  byId('conn-wireless').addEventListener('click', () => {
    if (method !== 'wireless') chooseWireless();
  });
  byId('qr-refresh').addEventListener('click', startQr);
  byId('device-back').addEventListener('click', back);
  byId('device-confirm').addEventListener('click', confirm);
  initManualPairing();
}
