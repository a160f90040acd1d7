// The device-owner screen: five task rows, the message box (errors, and the reboot's phases as
// information), the reconnect box for a phone that came back on another address, and the retry
// buttons.
import { errorText, invoke, send } from '../bridge.js';
import { byId } from '../dom.js';
import { showScreen, state } from '../flow.js';
import { appName, endRun, run } from '../run.js';
import { coreText, t, tf } from '../text.js';
import { goBackFromRun, onProgressReset } from '../progress/begin.js';
import { askBeforeLeaving } from '../close-dialog.js';
import { setOwnerRow } from '../progress/task-rows.js';
import { addressProblem, clearOnInput, markField } from '../wifi-fields.js';

// Set by a "timedOut" reboot status: the run has ended, so "Tekrar Dene" goes back instead.
let timedOut = false;

function rows() {
  return document.querySelectorAll('#devowner-tasks .task');
}

function message(text, tone) {
  const box = byId('devowner-msg');
  box.textContent = text;
  box.classList.toggle('is-error', tone === 'error');
  box.classList.toggle('is-info', tone !== 'error');
  box.hidden = false;
}

function hideRetry() {
  byId('devowner-retry').hidden = true;
  byId('devowner-reboot-retry').hidden = true;
}

// A fresh attempt: every row waits again; message box, retry buttons and reconnect box go.
function resetDevowner() {
  for (const r of rows()) setOwnerRow(r, '');
  const box = byId('devowner-msg');
  box.hidden = true;
  box.textContent = '';
  box.classList.remove('is-error', 'is-info');
  hideRetry();
  byId('devowner-reconnect').hidden = true;
  timedOut = false;
}

export function onOwnerStep(payload) {
  showScreen('devowner');
  const index = payload?.index;
  const status = payload?.status;
  if (index === 0 && status === 'running') resetDevowner();
  const row = Number.isInteger(index) ? rows()[index] : undefined;
  if (row) setOwnerRow(row, status);
  // A row the phone refused says what to do on the phone; the run waits in the phone check, so
  // no retry is offered here.
  if (status === 'error' && typeof payload.message === 'string' && payload.message) {
    message(coreText(payload.message), 'error');
  }
}

function texts(list) {
  return Array.isArray(list) ? list.filter((x) => typeof x === 'string') : [];
}

// After the maker's refusal the run has put the removed apps back: which are back, which are not,
// and whom to sign in to again.
function putBackLines(payload) {
  const lines = [];
  const notBack = texts(payload?.missingPackages);
  if (notBack.length) {
    lines.push(t('devowner.notBack', 'Şu uygulamalar telefona geri yüklenemedi, elle kurman gerekebilir:'));
    for (const pkg of notBack) lines.push(`  ${appName(pkg)}`);
  } else {
    lines.push(t('devowner.allBack', 'Kaldırılan her uygulama telefona geri yüklendi.'));
  }
  const notes = (Array.isArray(payload?.restoreNotes) ? payload.restoreNotes : []).filter((n) => n && typeof n === 'object');
  if (notes.length) {
    lines.push(t('restore.reloginTitle', 'Şu uygulamalara yeniden giriş yapman gerekecek:'));
    for (const n of notes) {
      const pkg = typeof n.appName === 'string' ? n.appName : '';
      lines.push(`  ${appName(pkg)} → ${texts(n.accounts).join(', ')}`);
    }
  }
  return lines;
}

export function onOwnerError(payload) {
  showScreen('devowner');
  timedOut = false;
  const text = typeof payload?.message === 'string' ? coreText(payload.message) : '';
  if (payload?.canRetry === false) {
    // No retry mends it: the run has ended, nothing waits for a button, the window may close.
    const putBack = putBackLines(payload);
    message([text, '', ...putBack].join('\n'), 'error');
    hideRetry();
    endRun();
    send('set_provisioning_active', { active: false });
    return;
  }
  message(text, 'error');
  byId('devowner-retry').hidden = false;
  byId('devowner-reboot-retry').hidden = payload?.canRetryReboot !== true;
}

const REBOOT_TEXTS = {
  rebooting: ['dev.rebooting', 'Telefon yeniden başlatılıyor…'],
  waitingBoot: ['dev.booting', 'Telefon açılıyor — lütfen kilidini aç, sihirbaz otomatik devam edecek…'],
  authorize: ['dev.allowDebugWindow', 'Telefonda "Bu bilgisayardan hata ayıklamaya izin verilsin mi?" penceresi çıktı — "İzin ver"e dokun. ("Her zaman izin ver"i işaretlersen bir daha sorulmaz.)'],
  manualReconnect: ['dev.reconnectManual', 'Telefonu ağda otomatik bulamadık. Aşağıya telefondaki IP ve bağlantı noktasını yazıp "Bağlan"a bas.'],
  reenableWireless: ['dev.wlOff', 'Telefon açıldı ama "Kablosuz hata ayıklama" kapandı. Telefonda aç: Ayarlar → Geliştirici seçenekleri → "Kablosuz hata ayıklama". Bulamazsan Ayarlar\'daki arama kutusuna "Kablosuz hata ayıklama" yaz. Açar açmaz kaldığımız yerden otomatik devam ederiz.'],
  timedOut: ['dev.notReady', 'Telefon zamanında hazır olmadı. Telefonda "Kablosuz hata ayıklama"nın açık olduğundan emin ol ve tekrar dene.'],
};

// Over Wi-Fi the phone may come back from a restart under another address: the run goes on with
// the serial the core names, and so do a new start and the profile remembered at the end.
export function followSerial(serial) {
  if (typeof serial !== 'string' || !serial) return;
  state.currentDeviceId = serial;
  run.phoneSerial = serial;
}

export function onRebootStatus(payload) {
  showScreen('devowner');
  followSerial(payload?.serial);
  const phase = payload?.phase;
  const box = byId('devowner-msg');
  box.classList.remove('is-error');
  box.classList.add('is-info');
  box.hidden = false;
  hideRetry();
  byId('devowner-reconnect').hidden = phase !== 'manualReconnect';
  timedOut = phase === 'timedOut';
  if (phase === 'counting') {
    const n = Number.isFinite(payload?.secondsLeft) ? payload.secondsLeft : '';
    box.textContent = tf('dev.rebootIn', 'Telefon yeniden başlatılacak… ({n} sn)', { n });
  } else if (REBOOT_TEXTS[phase]) {
    const [key, fallback] = REBOOT_TEXTS[phase];
    box.textContent = t(key, fallback);
  }
  // Any other phase keeps the text shown before.
  if (timedOut) byId('devowner-retry').hidden = false;
}

function retry() {
  if (timedOut) {
    // The run has ended after the time-out: nothing waits for a retry, so start over from the
    // finish screen.
    goBackFromRun();
    return;
  }
  invoke('retry_provisioning').catch((e) => message(t('dev.retryFail', 'Tekrar denenemedi. ') + coreText(errorText(e)), 'error'));
}

function retryWithReboot() {
  invoke('retry_device_owner_with_reboot').catch((e) =>
    message(t('dev.rebootRetryFail', 'Yeniden başlatma denenemedi. ') + coreText(errorText(e)), 'error'));
}

function reconnect() {
  const addr = byId('reconnect-addr').value.trim();
  if (!addr) return;
  if (!markField('reconnect-addr', addressProblem(addr, '192.168.1.42:39455'))) {
    byId('reconnect-addr').focus();
    return;
  }
  invoke('submit_reconnect_address', { addr }).catch((e) =>
    message(t('wl.connectFailErr', 'Bağlanılamadı. ') + coreText(errorText(e)), 'error'));
}

export function initDevowner() {
  resetDevowner();
  onProgressReset(resetDevowner);
  byId('devowner-retry').addEventListener('click', retry);
  byId('devowner-reboot-retry').addEventListener('click', retryWithReboot);
  byId('reconnect-submit').addEventListener('click', reconnect);
  clearOnInput('reconnect-addr');
  byId('reconnect-addr').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') reconnect();
  });
  byId('devowner-back').addEventListener('click', () => askBeforeLeaving(goBackFromRun));
}
