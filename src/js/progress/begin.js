// Starting and leaving a setup run on the page side: fresh progress screens with the connection
// warnings, and going back to the finish screen, which cancels the run. The progress screens
// register here what a new start clears on them.
import { send } from '../bridge.js';
import { byId } from '../dom.js';
import { goTo, isWifi, markPhoneChanged, showScreen } from '../flow.js';
import { endRun } from '../run.js';
import { setMarkup } from '../text.js';

const resets = [];

// `reset` runs at every new start, before the account screen shows.
export function onProgressReset(reset) {
  resets.push(reset);
}

export function writeConnectionWarnings(deviceId) {
  const wifi = isWifi(deviceId);
  for (const id of ['devowner-warning', 'restore-warning']) {
    const el = byId(id);
    if (wifi) {
      el.dataset.i18n = 'dev.cableWarnWifi';
      setMarkup(el, 'dev.cableWarnWifi', "<strong>Kurulum sürüyor</strong> — telefonu Wi-Fi'den ayırma, ekranı kapatma. Bitince burada yazacak.");
    } else {
      el.dataset.i18n = 'dev.cableWarnUsb';
      setMarkup(el, 'dev.cableWarnUsb', '<strong>Kurulum sürüyor</strong> — kabloyu çıkarma, telefonu kapatma. Bitince burada yazacak.');
    }
  }
  const lead = byId('done-lead');
  if (wifi) setMarkup(lead, 'done.leadWifi', 'Telefon artık Tavelle ile ayarlandı. Bağlantıyı güvenle kapatabilirsin.');
  else setMarkup(lead, 'done.lead', 'Telefon artık Tavelle ile ayarlandı. USB kablosunu güvenle çıkarabilirsin.');
}

// A new start: nothing of an earlier attempt stays on the progress screens.
export function beginProgress(deviceId) {
  markPhoneChanged(false);
  for (const reset of resets) reset();
  writeConnectionWarnings(deviceId);
  showScreen('accounts');
}

// "Geri" on the account or device-owner screen (and "Tekrar Dene" after a time-out).
export function goBackFromRun() {
  endRun();
  send('cancel_provisioning');
  goTo('finish');
}
