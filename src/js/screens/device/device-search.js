// The device search: one chain of poll_device_connection calls, the next one 2 s after the last
// answer was handled. Polls never overlap; starting the search while a poll is in flight joins
// that chain instead of starting a second one. A waiting counter in seconds grows by 2 with each
// plain waiting answer and shows the "Hâlâ bulunamadı" hint when it reaches 30.
import { invoke } from '../../bridge.js';
import { byId, setStatus } from '../../dom.js';
import { coreText, t } from '../../text.js';
import { phoneFound } from './identify.js';

const INTERVAL_MS = 2000;
const STILL_NOT_FOUND_AT = 30;

let active = false;
let inFlight = false;
let timer = 0;
let waited = 0;

function status(text, tone) {
  setStatus(byId('device-status'), text, tone);
}

function hint(text) {
  const el = byId('device-hint');
  el.textContent = text ?? '';
  el.hidden = text === null || text === undefined;
}

function handle(answer) {
  let state = answer && typeof answer === 'object' ? answer.state : undefined;
  if (state === 'Found' && (typeof answer.deviceId !== 'string' || !answer.deviceId)) state = 'Waiting';
  switch (state) {
    case 'Found':
      if (answer.busy === true) {
        // Another wizard is setting this phone up: it is not offered, and the search goes on.
        status(t('dev.busy', 'Bu telefon başka bir sihirbazda kuruluyor'));
        hint(t('dev.busyHint', 'Bu telefonu kuran pencereyi kullan ya da kurmak istediğin başka bir telefonu bağla.'));
        waited = 0;
        return;
      }
      active = false;
      status(t('dev.found', 'Cihaz bulundu'), 'ok');
      hint(null);
      phoneFound(answer.deviceId, typeof answer.model === 'string' ? answer.model : '');
      return;
    case 'MultipleDevices':
      status(t('dev.multi', 'Birden fazla cihaz bağlı'));
      hint(t('dev.multiHint', 'Yalnızca kurmak istediğin telefonu bağlı bırak, diğerlerini çıkar.'));
      waited = 0;
      return;
    case 'Unauthorized':
      status(t('dev.waitingAuth', 'Telefonda izin bekleniyor'));
      hint(t('dev.allowHint', 'Telefonunun ekranında çıkan "Hata ayıklamaya izin ver?" sorusuna İzin Ver de.'));
      waited = 0;
      return;
    case 'NoPermission':
      // A phone is on the cable but this computer may not open it: the core says what to do, and
      // the search goes on so that the phone is found once it may.
      status(t('dev.noPermission', 'Telefon bağlı ama bu bilgisayar ona erişemiyor'), 'error');
      hint(typeof answer.message === 'string' ? coreText(answer.message) : '');
      waited = 0;
      return;
    case 'NoSerialNumber':
      // A phone on the cable that gives no serial number: the core says to connect it by Wi-Fi.
      status(t('dev.noSerial', 'Telefon kabloyla kullanılamıyor'), 'error');
      hint(typeof answer.message === 'string' ? coreText(answer.message) : '');
      waited = 0;
      return;
    case 'Offline':
      status(t('dev.noResponse', 'Cihaz yanıt vermiyor'));
      hint(t('dev.noResponseHint', 'Kabloyu çıkarıp tekrar tak, ya da telefonunu kilit ekranından aç.'));
      waited = 0;
      return;
    case 'Error':
      status(t('dev.toolFail', 'Bağlantı aracı çalıştırılamadı.'), 'error');
      hint(typeof answer.message === 'string' ? coreText(answer.message) : '');
      return;
    default:
      status(t('device.searching', 'Cihaz aranıyor…'));
      waited += INTERVAL_MS / 1000;
      if (waited >= STILL_NOT_FOUND_AT) {
        hint(t('dev.stillNotFound', 'Hâlâ bulunamadı: USB kablosunun veri aktarımını desteklediğinden ve telefonunun kilidinin açık olduğundan emin ol.'));
        waited = 0;
      } else {
        hint(null);
      }
  }
}

async function poll() {
  timer = 0;
  inFlight = true;
  let answer;
  let failed = false;
  try {
    answer = await invoke('poll_device_connection');
  } catch (e) {
    failed = true;
    console.error('poll_device_connection failed:', e);
  }
  inFlight = false;
  if (!active) return;
  if (failed) status(t('dev.genericError', 'Bir sorun oldu, tekrar dener misin?'), 'error');
  else handle(answer);
  if (active) timer = setTimeout(poll, INTERVAL_MS);
}

// One poll outside the chain, for an entry that looks before it pairs: a phone found is shown for
// confirmation as by the chain. Resolves with whether a phone was found.
export async function searchOnce() {
  stopSearch();
  let answer;
  try {
    answer = await invoke('poll_device_connection');
  } catch (e) {
    console.error('poll_device_connection failed:', e);
    return false;
  }
  if (!answer || answer.state !== 'Found' || typeof answer.deviceId !== 'string' || !answer.deviceId) return false;
  if (answer.busy === true) return false;
  if (active) return false; // the cable was chosen meanwhile: its own chain answers
  status(t('dev.found', 'Cihaz bulundu'), 'ok');
  hint(null);
  phoneFound(answer.deviceId, typeof answer.model === 'string' ? answer.model : '');
  return true;
}

export function startSearch() {
  waited = 0;
  active = true;
  status(t('device.searching', 'Cihaz aranıyor…'));
  hint(null);
  if (inFlight || timer) return;
  poll();
}

export function stopSearch() {
  active = false;
  clearTimeout(timer);
  timer = 0;
}
