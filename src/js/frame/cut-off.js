// Runs this computer's wizards left cut off (the window closed mid-way, the wizard crashed or was
// killed) and never ended: the first screen says so, one card a run, with the phone, its last
// customer, when it started and where it stopped, and what the customer has to sign in to again
// (the apps whose data the run cleared or which it took away, and the accounts removed by hand on
// the phone). The phone's next run carries on from what the phone holds and names them on its
// sheet too. "Anladım" dismisses a card for good (the core keeps that the notice was seen).
// Everything a card shows of the run is text from the record, written as text.
import { invoke, logFailure } from '../bridge.js';
import { byId } from '../dom.js';
import { currentScreen, onScreenChange } from '../flow.js';
import { t, tf } from '../text.js';

// The screens a wizard starts on: the cards show there only.
const FIRST_SCREENS = new Set(['prepare', 'profile']);

const STEPS = {
  launcher: ['cutoff.step.launcher', "Tavelle'nin telefona kurulması"],
  phoneCheck: ['cutoff.step.phoneCheck', 'telefonun denetlenmesi'],
  accounts: ['cutoff.step.accounts', 'hesapların temizlenmesi'],
  operatorPause: ['cutoff.step.operatorPause', 'hesaplar temizlenmişti, "Devam Et" bekleniyordu'],
  deviceOwner: ['cutoff.step.deviceOwner', 'Tavelle ana ekran olarak ayarlanıyordu'],
  reboot: ['cutoff.step.reboot', 'telefon yeniden başlatılıyordu'],
  restore: ['cutoff.step.restore', 'uygulamalar geri yükleniyordu'],
  done: ['cutoff.step.done', 'son kontroller yapılıyordu'],
};

const text = (v) => (typeof v === 'string' ? v : '');
const texts = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string' && x) : []);

function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function when(iso) {
  const date = new Date(text(iso));
  if (Number.isNaN(date.getTime())) return '—';
  const lang = window.TVI18n?.lang === 'en' ? 'en-GB' : 'tr-TR';
  return date.toLocaleString(lang, { day: 'numeric', month: 'long', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function fact(list, label, value) {
  list.append(el('dt', '', label), el('dd', '', value));
}

// One app to sign in to again: "WhatsApp → ali, ali2", and for an app still off the phone what
// brings it back.
function appLine(app) {
  const name = text(app.name) || text(app.pkg);
  const accounts = texts(app.accounts);
  let line = accounts.length ? `${name} → ${accounts.join(', ')}` : name;
  if (app.removed === true && app.back !== true) line += t('cutoff.offPhone', ' (telefondan kaldırıldı; kurulum yeniden yapılınca geri yüklenir)');
  return line;
}

function card(run, onDismissed) {
  const box = el('section', 'msg-box cutoff-card');
  box.setAttribute('role', 'status');
  box.append(el('h2', 'cutoff-title', t('cutoff.title', 'Önceki kurulum yarıda kaldı')));
  const how = run.outcome === 'closed'
    ? t('cutoff.closed', 'sihirbaz kurulum sürerken kapatıldı')
    : t('cutoff.interrupted', 'sihirbaz kurulum sürerken kapandı ya da durduruldu');
  box.append(el('p', 'cutoff-lead', tf('cutoff.lead', 'Bu bilgisayarda yapılan son kurulum bitmeden kesildi: {how}. Telefon yarım ayarlanmış olabilir.', { how })));

  const facts = el('dl', 'cutoff-facts');
  fact(facts, t('cutoff.customer', 'Müşteri'), text(run.customerName) || '—');
  if (text(run.serverDeviceNumber)) fact(facts, t('cutoff.support', 'Destek no'), text(run.serverDeviceNumber));
  const phone = [text(run.model), text(run.serial) && `(${text(run.serial)})`].filter(Boolean).join(' ');
  fact(facts, t('cutoff.phone', 'Telefon'), phone || '—');
  fact(facts, t('cutoff.started', 'Başladı'), when(run.started));
  const [key, fallback] = STEPS[run.step] ?? ['', ''];
  if (key) fact(facts, t('cutoff.stoppedAt', 'Kesildiği yer'), t(key, fallback));
  box.append(facts);

  const apps = (Array.isArray(run.apps) ? run.apps : []).filter((a) => a && typeof a === 'object');
  const byHand = texts(run.signInAgain);
  if (apps.length || byHand.length) {
    box.append(el('p', 'cutoff-subtitle', t('cutoff.signIn', 'Müşteri şunlara yeniden giriş yapmalı:')));
    const list = el('ul', 'cutoff-list');
    for (const app of apps) list.append(el('li', '', appLine(app)));
    for (const account of byHand) list.append(el('li', '', tf('cutoff.byHand', '{account} (hesap telefondan elle kaldırıldı)', { account })));
    box.append(list);
  } else {
    box.append(el('p', '', t('cutoff.nothingCleared', 'Kurulum telefonda henüz hiçbir uygulamanın verisini silmemişti.')));
  }
  box.append(el('p', 'cutoff-next', t('cutoff.next', 'Telefonu bağlayıp kurulumu yeniden başlat: kurulum kaldığı yerden sürer ve bu listeyi sonuç ekranına ve teslim belgesine de yazar.')));

  const actions = el('div', 'cutoff-actions');
  const dismiss = el('button', 'btn btn-secondary', t('cutoff.dismiss', 'Anladım'));
  dismiss.type = 'button';
  dismiss.dataset.i18n = 'cutoff.dismiss';
  dismiss.addEventListener('click', async () => {
    dismiss.disabled = true;
    try {
      await invoke('dismiss_cut_off_run', { id: text(run.id) });
    } catch (e) {
      // Not kept: the card goes for now and comes back at the next start.
      logFailure('dismiss_cut_off_run', e);
    }
    box.remove();
    onDismissed();
  });
  actions.append(dismiss);
  box.append(actions);
  return box;
}

// Asks the core once the page knows it starts afresh (no run to rejoin).
export async function showCutOffRuns() {
  let runs = [];
  try {
    runs = await invoke('get_cut_off_runs');
  } catch (e) {
    logFailure('get_cut_off_runs', e);
    return;
  }
  const shown = (Array.isArray(runs) ? runs : []).filter((r) => r && typeof r === 'object' && text(r.id));
  byId('cutoff-notes').replaceChildren(...shown.map((r) => card(r, refresh)));
  refresh();
}

// Shown on a first screen while a card is left.
function refresh() {
  const area = byId('cutoff-notes');
  area.hidden = area.childElementCount === 0 || !FIRST_SCREENS.has(currentScreen());
}

export function initCutOff() {
  onScreenChange(refresh);
}
