// The handover sheet: one printed page for the phone's owner, made after a setup (the result
// screen's button) or again later from the phone's record (the returning operator's panel). It
// names the customer, the phone, the date and the support number, the apps to sign in to again
// (with the accounts), the apps to install by hand, and what the lock options mean, in the words
// the finish screen previewed them with. It prints through the window's own print dialog
// (window.print(); "Print to File" gives a PDF). The sheet stays hidden on screen: sheet.css shows
// it, and only it, on paper.
import { invoke, listen, logFailure } from './bridge.js';
import { byId } from './dom.js';
import { state } from './flow.js';
import { lockSentence, lockValues } from './lock-options.js';
import { run } from './run.js';
import { t, tf } from './text.js';

// What the result screen's button prints: the run that just ended.
let lastRun = null;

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
// autoReleaseDays, restoreNotes, missingPackages }. Every value is written as text.
export function fillSheet(data) {
  const sheet = byId('handover-sheet');
  sheet.replaceChildren();
  sheet.append(el('h1', '', t('sheet.title', 'Tavelle — Teslim Belgesi')));
  const facts = el('dl', 'sheet-facts');
  row(facts, t('sheet.customer', 'Ad'), data.customerName || '—');
  row(facts, t('sheet.phone', 'Telefon'), data.phoneModel || '—');
  row(facts, t('sheet.date', 'Tarih'), dateText(data.date));
  if (data.serverDeviceNumber) row(facts, t('sheet.support', 'Destek no'), data.serverDeviceNumber);
  sheet.append(facts);

  const notes = (Array.isArray(data.restoreNotes) ? data.restoreNotes : []).filter((n) => n && typeof n === 'object');
  section(sheet, t('sheet.relogin', 'Yeniden giriş yapman gereken uygulamalar'),
    notes.map((n) => {
      const pkg = typeof n.appName === 'string' ? n.appName : '';
      return `${state.appNames.get(pkg) ?? pkg} → ${texts(n.accounts).join(', ')}`;
    }), t('sheet.none', 'Yok.'));
  section(sheet, t('sheet.manual', 'Elle kurman gereken uygulamalar'),
    texts(data.missingPackages).map((pkg) => {
      const name = state.appNames.get(pkg);
      return name ? `${name} (${pkg})` : pkg;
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

function printLastRun() {
  if (lastRun) printSheet(lastRun);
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
  const started = new Date(sheet.started);
  printSheet({ ...sheet, date: Number.isNaN(started.getTime()) ? new Date() : started });
}

export function initSheet() {
  listen('provisioning-done', (payload) => {
    if (!run.active) return;
    const lock = lockValues({ earliest: byId('q1').value, auto: byId('q2').value, unlimited: byId('q2-unlimited').checked });
    lastRun = {
      customerName: run.customerName,
      serverDeviceNumber: run.serverDeviceNumber,
      phoneModel: run.phoneModel || state.currentDeviceModel,
      date: new Date(),
      releaseNoticeDays: lock.releaseNoticeDays,
      autoReleaseDays: lock.autoReleaseDays,
      restoreNotes: payload?.restoreNotes,
      missingPackages: payload?.missingPackages,
    };
  });
  // The run could not be recorded: said once, on the result screen.
  listen('run-record-unavailable', () => {
    byId('done-record-notice').hidden = false;
  });
  byId('done-print').addEventListener('click', printLastRun);
  byId('profile-print').addEventListener('click', printRemembered);
}
