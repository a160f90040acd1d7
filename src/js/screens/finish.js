// The finish screen: the summary, the lock options with their preview, the customer's details
// for a first setup, and the button that starts the setup (or saves an editing visit).
import { errorText, invoke } from '../bridge.js';
import { byId } from '../dom.js';
import { goTo, onEnter, showScreen, state } from '../flow.js';
import { PRESETS, lockFields, lockSentence } from '../lock-options.js';
import { beginRun, endRun } from '../run.js';
import { coreText, t, tf } from '../text.js';
import { beginProgress } from '../progress/begin.js';

let earliestTouched = false;

// The core's refusal of a phone on Wi-Fi when the shop's database cannot say whether another
// computer has it: the operator may start again anyway ("Yine de başlat").
const SHOP_UNREACHABLE_WIFI = 'Dükkânın veritabanına ulaşılamadı ve bu telefon Wi-Fi ile bağlı olduğu için şu anda başka bir bilgisayar da onu kuruyor olabilir; bu yüzden kurulum başlamadı. Ağ bağlantısını kontrol edip tekrar dene, ya da telefonda başka bir bilgisayar olmadığından eminsen "Yine de başlat"a bas.';

function fieldValues() {
  return {
    earliest: byId('q1').value,
    auto: byId('q2').value,
    unlimited: byId('q2-unlimited').checked,
  };
}

// The note under a day field: the limit its text broke, or nothing.
function showNote(id, note) {
  const el = byId(`${id}-note`);
  el.textContent = note || '';
  el.hidden = !note;
  if (note) byId(id).setAttribute('aria-describedby', `${id}-note`);
  else byId(id).removeAttribute('aria-describedby');
}

// A field written back keeps its note until the operator types in it again.
const kept = { q1: null, q2: null };

// The preview, from the values that will be sent. A commit (a field was left, a preset or
// "Süresiz" chosen, the setup started) also writes those values into the fields, so that the
// fields, the preview and what is sent say the same: the field that was left always, another one
// unless the operator is in it now (it is written back when they leave it, not under their
// cursor). While the operator types, only a number outside the limits is told.
export function updatePreview(commit = false, left = null) {
  const unlimited = byId('q2-unlimited').checked;
  byId('q2').disabled = unlimited;
  const f = lockFields(fieldValues());
  for (const [id, field] of [['q1', f.earliest], ['q2', f.auto]]) {
    if (!field) {
      kept[id] = null;
      showNote(id, null);
      continue;
    }
    if (commit && field.changed && (id === left || document.activeElement !== byId(id))) {
      byId(id).value = field.value;
      kept[id] = field.note;
    }
    const now = commit || field.typed ? field.note : null;
    showNote(id, now || kept[id]);
  }
  byId('finish-preview').textContent = lockSentence(f.values.releaseNoticeDays, unlimited ? 0 : f.values.autoReleaseDays);
  return f.values;
}

function applyPreset(name) {
  const p = PRESETS[name];
  byId('q1').value = String(p.earliest);
  earliestTouched = true;
  kept.q1 = null;
  kept.q2 = null;
  byId('q2-unlimited').checked = p.auto === 0;
  if (p.auto !== 0) byId('q2').value = String(p.auto);
  updatePreview(true);
}

function enterFinish() {
  const editing = state.isManagementSession;
  const n = state.selectedApps.size;
  byId('finish-submit').disabled = false;
  byId('finish-save').disabled = false;
  byId('finish-title').textContent = editing
    ? t('finish.titleEdit', 'Değişiklikleri kaydetmeye hazır mısın?')
    : t('finish.title', 'Kuruluma hazırsın.');
  byId('finish-summary').textContent = editing
    ? tf('finish.summaryEdit', '{n} uygulama seçili kalacak. Geri kalanının erişimi kapanacak.', { n })
    : tf('finish.summaryNew', '{n} uygulama seçili kalacak. Geri kalanına erişim kurulumdan sonra kapanacak.', { n });
  byId('finish-summary').classList.remove('is-error');
  byId('finish-note').hidden = editing;
  byId('finish-options').hidden = editing;
  byId('finish-submit').hidden = editing;
  byId('finish-save').hidden = !editing;
  if (!editing) {
    // A computer that remembers a customer has been used before: a gentler start is less likely.
    if (state.savedProfile && !earliestTouched && byId('q1').value === '1') byId('q1').value = '3';
    byId('customer-name').value = state.customerName;
    byId('customer-support').value = state.serverDeviceNumber;
    byId('remember-profile').checked = state.rememberProfile;
  }
  fillClearance(editing);
  updatePreview(true);
  showScreen('finish');
}

// The kept apps whose data the clearance will clear, by the names the phone's list gave them.
function keptToClear() {
  if (!Array.isArray(state.willClear)) return null;
  return state.willClear
    .filter((a) => state.selectedApps.has(a.pkg))
    .map((a) => ({ pkg: a.pkg, name: state.appNames.get(a.pkg) || (typeof a.name === 'string' && a.name) || a.pkg }));
}

const CHATS = new Set(['com.whatsapp', 'com.whatsapp.w4b']);

// One plain sentence per app, before the start; an explicit tick when the list is not empty.
function fillClearance(editing) {
  const box = byId('finish-clear');
  const list = byId('finish-clear-list');
  const apps = editing ? [] : keptToClear();
  byId('finish-clear-ok').checked = false;
  byId('finish-clear-need').hidden = true;
  list.replaceChildren();
  if (apps === null) {
    byId('finish-clear-title').textContent = t('finish.clear.unknown', 'Telefonun hesapları okunamadı: tuttuğun uygulamaların verileri kurulumda silinebilir. Müşteri önemli verilerini önce yedeklemeli.');
    byId('finish-clear-confirm').hidden = true;
    box.hidden = false;
    return;
  }
  box.hidden = apps.length === 0;
  byId('finish-clear-confirm').hidden = apps.length === 0;
  byId('finish-clear-title').textContent = t('finish.clear.title', 'Başlamadan önce müşteriye söyle — kurulum bu uygulamaların verilerini silecek:');
  for (const app of apps) {
    const li = document.createElement('li');
    li.textContent = CHATS.has(app.pkg)
      ? tf('finish.clear.chats', '{name}: sohbetler ve hesap silinecek; müşteri önce yedeklemeli', { name: app.name })
      : tf('finish.clear.app', '{name}: veriler ve hesap silinecek; müşteri önce yedeklemeli', { name: app.name });
    list.append(li);
  }
}

// The start waits for the tick when something will be cleared.
function clearanceConfirmed() {
  if (byId('finish-clear').hidden || byId('finish-clear-confirm').hidden) return true;
  if (byId('finish-clear-ok').checked) return true;
  byId('finish-clear-need').hidden = false;
  byId('finish-clear-ok').focus();
  return false;
}

async function startSetup(anyway = false) {
  const button = byId('finish-submit');
  if (!clearanceConfirmed()) return;
  button.disabled = true;
  byId('finish-anyway').hidden = true;
  const deviceId = state.currentDeviceId || '';
  const lock = updatePreview(true);
  const args = {
    deviceId,
    selectedPackages: Array.from(state.selectedApps),
    customerName: state.customerName,
    serverDeviceNumber: state.serverDeviceNumber,
    keepRecents: !byId('recents-off').checked,
    releaseNoticeDays: lock.releaseNoticeDays,
    autoReleaseDays: lock.autoReleaseDays,
    uiMode: byId('mode-student').checked ? 'student' : 'normal',
  };
  if (anyway === true) args.ignoreShopLock = true;
  // What the run is started with; the core's state answer takes over once the run has ended.
  beginRun({
    customerName: args.customerName,
    serverDeviceNumber: args.serverDeviceNumber,
    phoneSerial: deviceId,
    phoneModel: state.currentDeviceModel || '',
    phoneIdentity: state.currentDeviceIdentity || '',
    remember: state.rememberProfile,
    started: new Date().toISOString(),
    releaseNoticeDays: args.releaseNoticeDays,
    autoReleaseDays: args.autoReleaseDays,
    appLabels: new Map([...state.appNames].filter(([pkg, name]) => name && name !== pkg)),
  });
  beginProgress(deviceId);
  try {
    await invoke('start_provisioning', args);
  } catch (e) {
    endRun();
    if (errorText(e) === SHOP_UNREACHABLE_WIFI) {
      // Back to this screen, with the sentence and the second button.
      showScreen('finish');
      const summary = byId('finish-summary');
      summary.textContent = coreText(SHOP_UNREACHABLE_WIFI);
      summary.classList.add('is-error');
      byId('finish-anyway').hidden = false;
      button.disabled = false;
      return;
    }
    goTo('accounts', { text: t('acc.startFail', 'Kurulum başlatılamadı. ') + coreText(errorText(e)), tone: 'error' });
    console.error('start_provisioning failed:', errorText(e));
    button.disabled = false;
  }
}

async function saveChanges() {
  const button = byId('finish-save');
  const summary = byId('finish-summary');
  button.disabled = true;
  summary.classList.remove('is-error');
  summary.textContent = t('finish.sending', 'Değişiklikler telefona gönderiliyor…');
  try {
    await invoke('update_whitelist', {
      deviceId: state.currentDeviceId || '',
      selectedPackages: Array.from(state.selectedApps),
      customerName: state.customerName,
      serverDeviceNumber: state.serverDeviceNumber,
    });
  } catch (e) {
    summary.textContent = t('finish.updateFail', 'Güncelleme başarısız oldu. ') + coreText(errorText(e));
    summary.classList.add('is-error');
    console.error('update_whitelist failed:', errorText(e));
    button.disabled = false;
    return;
  }
  goTo('profile');
}

export function initFinish() {
  onEnter('finish', enterFinish);
  byId('finish-clear-ok').addEventListener('change', () => {
    if (byId('finish-clear-ok').checked) byId('finish-clear-need').hidden = true;
  });
  for (const id of ['q1', 'q2']) {
    byId(id).addEventListener('input', () => {
      if (id === 'q1') earliestTouched = true;
      kept[id] = null;
      updatePreview();
    });
    byId(id).addEventListener('change', () => updatePreview(true, id));
  }
  byId('q2-unlimited').addEventListener('change', () => updatePreview(true));
  for (const name of Object.keys(PRESETS)) byId(`preset-${name}`).addEventListener('click', () => applyPreset(name));
  byId('customer-name').addEventListener('input', (e) => {
    state.customerName = e.target.value.trim();
    state.namesFromProfile = false;
  });
  byId('customer-support').addEventListener('input', (e) => {
    state.serverDeviceNumber = e.target.value.trim();
    state.namesFromProfile = false;
  });
  byId('remember-profile').addEventListener('change', (e) => { state.rememberProfile = e.target.checked; });
  byId('finish-back').addEventListener('click', () => showScreen('apps'));
  byId('finish-submit').addEventListener('click', () => startSetup(false));
  byId('finish-anyway').addEventListener('click', () => startSetup(true));
  byId('finish-save').addEventListener('click', saveChanges);
}
