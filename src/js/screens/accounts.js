// The account screen: the phone is checked for accounts that block the setup; the operator may
// have to remove some by hand and press "Şimdi kontrol et", and continues with "Devam Et" once the
// phone is ready.
import { errorText, invoke } from '../bridge.js';
import { byId, initialOf, setStatus } from '../dom.js';
import { markPhoneChanged, onEnter, showScreen } from '../flow.js';
import { coreText, t, tf } from '../text.js';
import { goBackFromRun, onProgressReset } from '../progress/begin.js';
import { askBeforeLeaving } from '../close-dialog.js';

const STATUS_BADGE = {
  inProgress: ['progress.preparing', 'Hazırlanıyor', 'preparing'],
  done: ['progress.done', 'Tamamlandı', 'done'],
};
// While the operator must remove the accounts by hand, a row still there says so: the wizard is
// not preparing anything of it.
const ACT_BADGE = ['progress.removeOnPhone', 'Telefonda kaldır', 'act'];

function row(account, operatorActs) {
  const label = typeof account?.label === 'string' ? account.label : '';
  const status = typeof account?.status === 'string' ? account.status : '';
  const li = document.createElement('li');
  li.className = 'acc-row';
  if (status === 'inProgress') li.classList.add('is-active');
  if (status === 'done') li.classList.add('is-done');
  const dot = document.createElement('span');
  dot.className = 'acc-dot';
  const letter = document.createElement('span');
  letter.className = 'acc-letter';
  letter.textContent = initialOf(label);
  const name = document.createElement('span');
  name.className = 'acc-label';
  name.textContent = label.trim();
  name.title = label.trim();
  const [key, fallback, kind] = (operatorActs && status === 'inProgress' ? ACT_BADGE : STATUS_BADGE[status])
    ?? ['progress.queued', 'Sırada', 'queued'];
  const badge = document.createElement('span');
  badge.className = `badge badge-${kind}`;
  badge.textContent = t(key, fallback);
  li.append(dot, letter, name, badge);
  return li;
}

function placeholder() {
  const li = document.createElement('li');
  li.className = 'acc-empty';
  li.textContent = t('accounts.placeholder', 'Hazırlık adımları burada listelenecek…');
  return li;
}

function setAccountsStatus(text, tone = '') {
  setStatus(byId('accounts-status'), text, tone);
}

// "Şimdi kontrol et" shows that it is looking until the core answers with the phone as it now
// stands (a re-check that found the same accounts says so, with the time), or for at most
// RECHECK_BOUND_MS when no answer comes.
const RECHECK_BOUND_MS = 15000;
let recheckTimer = null;

function recheckDone() {
  clearTimeout(recheckTimer);
  recheckTimer = null;
  const button = byId('accounts-recheck');
  button.disabled = false;
  button.textContent = t('accounts.recheck', 'Şimdi kontrol et');
}

function recheckStarted() {
  const button = byId('accounts-recheck');
  button.disabled = true;
  button.textContent = t('acc.rechecking', 'Kontrol ediliyor…');
  clearTimeout(recheckTimer);
  recheckTimer = setTimeout(recheckDone, RECHECK_BOUND_MS);
}

function clock() {
  return new Date().toLocaleTimeString(document.documentElement.lang === 'en' ? 'en-GB' : 'tr-TR',
    { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

function showRechecked(rechecked, count) {
  const note = byId('accounts-rechecked');
  if (!rechecked) {
    note.hidden = true;
    note.textContent = '';
    return;
  }
  note.textContent = count === 1
    ? tf('acc.recheckedOne', 'Kontrol edildi ({time}): hesap hâlâ telefonda. Telefonda kaldırıp yeniden "Şimdi kontrol et"e bas.', { time: clock() })
    : tf('acc.recheckedMany', 'Kontrol edildi ({time}): hesaplar hâlâ telefonda. Telefonda kaldırıp yeniden "Şimdi kontrol et"e bas.', { time: clock() });
  note.hidden = false;
}

function resetAccounts() {
  setAccountsStatus(t('acc.checking', 'Kontrol ediliyor…'));
  byId('accounts-list').replaceChildren(placeholder());
  byId('accounts-hint').hidden = true;
  byId('accounts-continue').hidden = true;
  recheckDone();
  showRechecked(false);
}

export function onAccountScan(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  // "cleaning" comes before each action on the phone: from then on the screen guards a close.
  if (p.phase === 'cleaning') markPhoneChanged(true);
  showScreen('accounts');
  setAccountsStatus(typeof p.message === 'string' ? coreText(p.message) : '');
  const accounts = Array.isArray(p.accounts) ? p.accounts : [];
  const fragment = document.createDocumentFragment();
  if (accounts.length) for (const a of accounts) fragment.append(row(a, p.phase === 'waitingManual'));
  else fragment.append(placeholder());
  byId('accounts-list').replaceChildren(fragment);
  byId('accounts-hint').hidden = p.phase !== 'waitingManual';
  byId('accounts-continue').hidden = p.phase !== 'ready';
  // Any word from the core ends a re-check; only a waiting one that answers it is told.
  recheckDone();
  showRechecked(p.phase === 'waitingManual' && p.rechecked === true, accounts.length);
}

export function initAccounts() {
  onProgressReset(resetAccounts);
  // Entered by name only when a start failed: the account screen then says why.
  onEnter('accounts', (note) => {
    showScreen('accounts');
    if (note) setAccountsStatus(note.text, note.tone);
  });
  byId('accounts-recheck').addEventListener('click', () => {
    recheckStarted();
    invoke('recheck_accounts_now').catch((e) => {
      recheckDone();
      setAccountsStatus(t('acc.checkFail', 'Kontrol başlatılamadı. ') + coreText(errorText(e)), 'error');
    });
  });
  byId('accounts-continue').addEventListener('click', () =>
    invoke('resume_provisioning_after_accounts').catch((e) =>
      setAccountsStatus(t('acc.continueFail', 'Devam edilemedi. ') + coreText(errorText(e)), 'error')));
  byId('accounts-back').addEventListener('click', () => askBeforeLeaving(goBackFromRun));
}
