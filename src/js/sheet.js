// The handover sheet: one printed page for the phone's owner, made after a setup (the result
// screen's button) or again later from the phone's record (the returning operator's panel). It
// names the customer, the phone, the date and the support number, the apps to sign in to again
// (with the accounts), the apps to install by hand, and what the lock options mean, in the words
// the finish screen previewed them with. Everything on it is the run's own: what the core kept of
// the run (its state answer, or its record), never the finish form, which a reload resets. It
// prints through the window's own print dialog (window.print(); "Print to File" gives a PDF). The
// sheet stays hidden on screen: sheet.css shows it, and only it, on paper.
import { invoke, listen, logFailure } from './bridge.js';
import { byId } from './dom.js';
import { state } from './flow.js';
import { lockSentence } from './lock-options.js';
import { adoptRunFacts, isResultOf, labelsFrom, run } from './run.js';
import { lockdownAdvice, onProvisioningDone } from './screens/done.js';
import { coreText, t, tf } from './text.js';

function texts(list) {
  return Array.isArray(list) ? list.filter((x) => typeof x === 'string') : [];
}

function lang() {
  return window.TVI18n?.lang === 'en' ? 'en' : 'tr';
}

function dateText(date) {
  return date.toLocaleDateString(lang() === 'en' ? 'en-GB' : 'tr-TR', { day: 'numeric', month: 'long', year: 'numeric' });
}


function addDays(date, n) {
  const d = new Date(date.getTime());
  d.setDate(d.getDate() + n);
  return d;
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function row(list, label, value) {
  const dt = el('dt', '', label);
  const dd = el('dd', '', value);
  list.append(dt, dd);
}

function section(sheet, title, lines, empty) {
  sheet.append(el('h2', '', title));
  const ul = el('ul');
  if (!lines.length) ul.append(el('li', 'sheet-none', empty));
  for (const line of lines) ul.append(el('li', '', line));
  sheet.append(ul);
}

// data: { customerName, serverDeviceNumber, phoneModel, date (Date), releaseNoticeDays,
// autoReleaseDays, restoreNotes, missingPackages, signInAgain, lockdown ({complete, missing, advice} or null),
// appLabels (Map package → label) }. Every value is written as text.
export function fillSheet(data) {
  const labels = data.appLabels instanceof Map ? data.appLabels : new Map();
  const nameOf = (pkg) => labels.get(pkg) ?? pkg;
  const sheet = byId('handover-sheet');
  sheet.replaceChildren();
  sheet.append(el('h1', '', t('sheet.title', 'Tavelle — Teslim Belgesi')));
  const facts = el('dl', 'sheet-facts');
  row(facts, t('sheet.customer', 'Ad'), data.customerName || '—');
  row(facts, t('sheet.phone', 'Telefon'), data.phoneModel || '—');
  row(facts, t('sheet.date', 'Tarih'), dateText(data.date));
  if (data.serverDeviceNumber) row(facts, t('sheet.support', 'Destek no'), data.serverDeviceNumber);
  sheet.append(facts);

  // A phone that was not read back locked down says so first, with what it lacks. A sheet from
  // the record of a wizard that did not read phones back has no lockdown and says nothing of it.
  const lockdown = data.lockdown && typeof data.lockdown === 'object' ? data.lockdown : null;
  if (lockdown && lockdown.complete !== true) {
    section(sheet, t('sheet.notLocked', 'Bu telefon henüz tam kilitli değil'),
      lockdownAdvice(lockdown).map((a) => coreText(a.message)),
      t('sheet.notLockedUnread', 'Telefonun kilit durumu okunamadı.'));
  }

  const notes = (Array.isArray(data.restoreNotes) ? data.restoreNotes : []).filter((n) => n && typeof n === 'object');
  section(sheet, t('sheet.relogin', 'Yeniden giriş yapman gereken uygulamalar'),
    notes.map((n) => {
      const pkg = typeof n.appName === 'string' ? n.appName : '';
      return `${nameOf(pkg)} → ${texts(n.accounts).join(', ')}`;
    }), t('sheet.none', 'Yok.'));
  // The accounts removed by hand on the phone (a record of an older wizard has none to name).
  const byHand = texts(data.signInAgain);
  if (byHand.length) section(sheet, t('sheet.signInAgain', 'Yeniden giriş yapılacak hesaplar (elle kaldırıldı)'), byHand, '');
  section(sheet, t('sheet.manual', 'Elle kurman gereken uygulamalar'),
    texts(data.missingPackages).map((pkg) => {
      const name = nameOf(pkg);
      return name !== pkg ? `${name} (${pkg})` : pkg;
    }), t('sheet.none', 'Yok.'));

  sheet.append(el('h2', '', t('sheet.lock', 'Kilit seçenekleri')));
  const notice = Number.isInteger(data.releaseNoticeDays) ? data.releaseNoticeDays : null;
  const auto = Number.isInteger(data.autoReleaseDays) ? data.autoReleaseDays : 0;
  if (notice !== null) {
    sheet.append(el('p', '', lockSentence(notice, auto)));
    const dates = el('dl', 'sheet-facts');
    row(dates, t('sheet.earliest', 'En erken çıkış'), dateText(addDays(data.date, notice)));
    row(dates, t('sheet.autoEnd', 'Kendiliğinden biter'), auto > 0 ? dateText(addDays(data.date, auto)) : t('finish.q2.unlimited', 'Süresiz'));
    sheet.append(dates);
  } else {
    sheet.append(el('p', 'sheet-none', '—'));
  }
  if (data.serverDeviceNumber) {
    sheet.append(el('p', 'sheet-foot', tf('sheet.foot', 'Sorun olursa destek numaranla bize ulaş: {n}', { n: data.serverDeviceNumber })));
  }
}

export function printSheet(data) {
  fillSheet(data);
  window.print();
}

function dateOf(text) {
  const date = new Date(typeof text === 'string' ? text : NaN);
  return Number.isNaN(date.getTime()) ? null : date;
}

// The sheet of the run this page shows the result of, or null when the page holds no result.
function runSheet() {
  const started = dateOf(run.started);
  if (!run.result || !started) return null;
  return {
    customerName: run.customerName,
    serverDeviceNumber: run.serverDeviceNumber,
    phoneModel: run.phoneModel || state.currentDeviceModel,
    date: started,
    releaseNoticeDays: run.releaseNoticeDays,
    autoReleaseDays: run.autoReleaseDays,
    restoreNotes: run.result.restoreNotes,
    missingPackages: run.result.missingPackages,
    signInAgain: run.result.signInAgain,
    lockdown: run.result.lockdown ?? { complete: false, missing: [], advice: [] },
    appLabels: run.appLabels,
  };
}

// The record's sheet as fillSheet takes it, or null.
function recordedSheet(sheet) {
  if (!sheet || typeof sheet !== 'object') return null;
  return { ...sheet, date: dateOf(sheet.started) ?? new Date(), appLabels: labelsFrom(sheet.appLabels) };
}

// "Teslim belgesini yazdır": the run's sheet, however the result screen was reached. When the page
// holds no result, the core is asked for the run, then for the phone's record; when neither has
// it, the button says so.
async function printRunSheet() {
  const status = byId('done-print-status');
  status.textContent = '';
  let data = runSheet();
  if (!data) {
    try {
      const snap = await invoke('get_provisioning_state');
      if (isResultOf(snap, run.phoneSerial)) {
        adoptRunFacts(snap);
        onProvisioningDone(snap.result, { show: false });
        data = runSheet();
      }
    } catch (e) {
      logFailure('get_provisioning_state', e);
    }
  }
  if (!data && run.phoneIdentity) {
    try {
      data = recordedSheet(await invoke('get_last_run_sheet', {
        phoneIdentity: run.phoneIdentity, customerName: run.customerName, serverDeviceNumber: run.serverDeviceNumber,
      }));
    } catch (e) {
      logFailure('get_last_run_sheet', e);
    }
  }
  if (!data) {
    status.textContent = t('sheet.cannotMake', 'Teslim belgesi hazırlanamadı: bu kurulumun sonucu bu bilgisayarda artık yok. Sihirbazı yeniden açıp profil panelindeki "Son teslim belgesini yazdır" ile yazdırabilirsin.');
    return;
  }
  printSheet(data);
}

// From the returning operator's panel: the remembered phone's newest finished run, as recorded,
// found by the phone's identity (never its adb serial) and only for the customer the panel shows.
async function printRemembered() {
  const status = byId('profile-print-status');
  status.textContent = '';
  const identity = state.savedProfile?.phoneIdentity;
  let sheet = null;
  try {
    sheet = typeof identity === 'string' && identity
      ? await invoke('get_last_run_sheet', { phoneIdentity: identity, customerName: state.customerName, serverDeviceNumber: state.serverDeviceNumber })
      : null;
  } catch (e) {
    logFailure('get_last_run_sheet', e);
  }
  if (!sheet || typeof sheet !== 'object') {
    status.textContent = t('sheet.noneRecorded', 'Bu telefonun kayıtlı bir kurulumu yok.');
    return;
  }
  printSheet(recordedSheet(sheet));
}

export function initSheet() {
  // The run could not be recorded: said once, on the result screen.
  listen('run-record-unavailable', () => {
    byId('done-record-notice').hidden = false;
  });
  byId('done-print').addEventListener('click', printRunSheet);
  byId('profile-print').addEventListener('click', printRemembered);
}
