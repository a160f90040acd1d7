// The result screen: the customer card, notes on apps that need a new login or could not be
// installed, the fixed statements, and "Kapat".
import { invoke, logFailure } from '../bridge.js';
import { byId } from '../dom.js';
import { showScreen } from '../flow.js';
import { appName, run } from '../run.js';
import { t } from '../text.js';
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

export function fillNotes(payload) {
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

// The run's result, kept for the handover sheet. `show` false fills the screen without switching
// to it (the core's copy of a result already shown).
export function onProvisioningDone(payload, { show = true } = {}) {
  run.result = payload && typeof payload === 'object' ? payload : { restoreNotes: [], missingPackages: [] };
  byId('done-print-status').textContent = '';
  if (show) showScreen('done');
  byId('done-name').textContent = run.customerName || '—';
  byId('done-support').textContent = run.serverDeviceNumber;
  byId('done-support-row').hidden = !run.serverDeviceNumber;
  fillNotes(run.result);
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
  onProgressReset(() => { byId('done-notes').hidden = true; });
  byId('done-close').addEventListener('click', closeWindow);
}
