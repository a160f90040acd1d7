// The result screen: the customer card, notes on apps that need a new login or could not be
// installed, the fixed statements, and "Kapat". A phone that was not read back locked down is
// never shown as done: each piece it lacks is named with what to do, and "Tekrar Dene" asks the
// run to apply only those again; its result comes again as a new provisioning-done.
import { errorText, invoke, logFailure } from '../bridge.js';
import { byId } from '../dom.js';
import { showScreen } from '../flow.js';
import { appName, run } from '../run.js';
import { coreText, t, tf } from '../text.js';
import { onProgressReset } from '../progress/begin.js';
import { restoreHadError } from '../progress/task-rows.js';

function line(text, className) {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

function texts(list) {
  return Array.isArray(list) ? list.filter((x) => typeof x === 'string') : [];
}

// "Verilerin silinmiyor…" only after a run that cleared no app's data; otherwise the apps whose
// data it cleared are named. A result that does not say (an older record) claims neither.
function fillDataLine(payload) {
  const cleared = Array.isArray(payload?.clearedApps) ? payload.clearedApps.filter((p) => typeof p === 'string') : null;
  byId('done-tr3').hidden = !(cleared && cleared.length === 0);
  const line = byId('done-tr3-cleared');
  line.hidden = !(cleared && cleared.length);
  line.textContent = cleared && cleared.length
    ? tf('done.tr3cleared', 'Şu uygulamaların verileri silindi: {apps}. Şifren sıfırlanmıyor, konumun/mesajların/ekranın görülmüyor.', { apps: cleared.map(appName).join(', ') })
    : '';
}

export function fillNotes(payload) {
  fillDataLine(payload);
  const notes = (Array.isArray(payload?.restoreNotes) ? payload.restoreNotes : []).filter((n) => n && typeof n === 'object');
  const missing = texts(payload?.missingPackages);
  const box = byId('done-notes');
  const fragment = document.createDocumentFragment();
  if (notes.length) {
    fragment.append(line(t('restore.reloginTitle', 'Şu uygulamalara yeniden giriş yapman gerekecek:'), 'notes-title'));
    for (const n of notes) {
      // The core names an app by its package; the name the phone's list showed reads better.
      const pkg = typeof n.appName === 'string' ? n.appName : '';
      fragment.append(line(`${appName(pkg)} → ${texts(n.accounts).join(', ')}`, 'notes-line'));
    }
  }
  const byHand = texts(payload?.signInAgain);
  if (byHand.length) {
    fragment.append(line(t('done.signInAgainTitle', 'Elle kaldırdığın şu hesaplara müşteri yeniden giriş yapmalı:'), 'notes-title'));
    for (const label of byHand) fragment.append(line(`  ${label}`, 'notes-line'));
  }
  if (missing.length) {
    fragment.append(line(t('restore.manualInstallTitle', 'Şu uygulamalar telefonda kurulamadı, elle kurman gerekebilir:'), 'notes-title'));
    for (const pkg of missing) {
      const name = appName(pkg);
      fragment.append(line(name !== pkg ? `  ${name} (${pkg})` : `  ${pkg}`, 'notes-line mono'));
    }
  }
  if (restoreHadError()) {
    fragment.append(line(t('restore.someFailed', 'Bazı uygulamalar geri yüklenemedi; telefonda eksik olanları elle kurman gerekebilir.'), 'notes-title'));
  }
  box.replaceChildren(fragment);
  box.hidden = !box.childElementCount;
}

// Whether a result says the phone was read back locked down; a result without a lockdown that
// says so (one that cannot be read) is not.
export function isLockedDown(payload) {
  const lockdown = payload?.lockdown;
  return Boolean(lockdown && typeof lockdown === 'object' && lockdown.complete === true);
}

// What the phone lacks, each with what to do ({code, message}), as the core sent it.
export function lockdownAdvice(lockdown) {
  const advice = Array.isArray(lockdown?.advice) ? lockdown.advice : [];
  return advice.filter((a) => a && typeof a === 'object' && typeof a.message === 'string');
}

function fillLockdown(lockdown) {
  const locked = isLockedDown({ lockdown });
  byId('done-complete').hidden = !locked;
  byId('done-incomplete').hidden = locked;
  byId('done-reapply').hidden = locked;
  byId('done-reapply').disabled = false;
  byId('done-reapply-status').textContent = '';
  // Not locked down, the way on is "Tekrar Dene" once the phone is mended, not "Kapat".
  byId('done-reapply').classList.toggle('btn-primary', !locked);
  byId('done-reapply').classList.toggle('btn-secondary', locked);
  byId('done-close').classList.toggle('btn-primary', locked);
  byId('done-close').classList.toggle('btn-secondary', !locked);
  const lines = lockdownAdvice(lockdown).map((a) => coreText(a.message));
  // The codes alone when the core named nothing to do (it always does): never an empty box.
  const codes = Array.isArray(lockdown?.missing) ? lockdown.missing.filter((c) => typeof c === 'string') : [];
  const items = lines.length ? lines : (codes.length ? [codes.join(', ')] : []);
  // One item for each thing the phone lacks, as the phone check lists what stands in the way.
  byId('done-missing-list').replaceChildren(...items.map((text) => {
    const li = document.createElement('li');
    li.className = 'check-item is-error';
    li.textContent = text;
    return li;
  }));
  byId('done-missing').hidden = locked || items.length === 0;
}

// The run's result, kept for the handover sheet. `show` false fills the screen without switching
// to it (the core's copy of a result already shown).
export function onProvisioningDone(payload, { show = true } = {}) {
  run.result = payload && typeof payload === 'object' ? payload : { restoreNotes: [], missingPackages: [], lockdown: null };
  byId('done-print-status').textContent = '';
  if (show) showScreen('done');
  byId('done-name').textContent = run.customerName || '—';
  byId('done-support').textContent = run.serverDeviceNumber;
  byId('done-support-row').hidden = !run.serverDeviceNumber;
  fillNotes(run.result);
  fillLockdown(run.result.lockdown);
}

// "Tekrar Dene": the run applies again what the phone lacks and sends its result again.
async function reapply() {
  const button = byId('done-reapply');
  const status = byId('done-reapply-status');
  button.disabled = true;
  status.classList.remove('is-error');
  status.textContent = t('done.reapplying', 'Eksikler yeniden uygulanıyor, telefon yeniden denetleniyor…');
  try {
    await invoke('reapply_lockdown', { deviceId: run.phoneSerial });
  } catch (e) {
    button.disabled = false;
    status.classList.add('is-error');
    status.textContent = coreText(errorText(e));
  }
}

// "Kapat": ask the window to close; if that is refused, destroy it.
async function closeWindow() {
  try {
    await invoke('window_close');
  } catch (e) {
    logFailure('window_close', e);
    invoke('window_destroy').catch((err) => logFailure('window_destroy', err));
  }
}

export function initDone() {
  onProgressReset(() => {
    byId('done-notes').hidden = true;
    byId('done-missing').hidden = true;
  });
  byId('done-close').addEventListener('click', closeWindow);
  byId('done-reapply').addEventListener('click', reapply);
}
