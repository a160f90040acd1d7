// The account screen: the phone is checked for accounts that block the setup; the operator may
// have to remove some by hand and press "Şimdi kontrol et", and continues with "Devam Et" once the
// phone is ready.
import { errorText, invoke } from '../bridge.js';
import { byId, initialOf, setStatus } from '../dom.js';
import { markPhoneChanged, onEnter, showScreen } from '../flow.js';
import { coreText, t } from '../text.js';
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

function resetAccounts() {
  setAccountsStatus(t('acc.checking', 'Kontrol ediliyor…'));
  byId('accounts-list').replaceChildren(placeholder());
  byId('accounts-hint').hidden = true;
  byId('accounts-continue').hidden = true;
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
}

export function initAccounts() {
  onProgressReset(resetAccounts);
  // Entered by name only when a start failed: the account screen then says why.
  onEnter('accounts', (note) => {
    showScreen('accounts');
    if (note) setAccountsStatus(note.text, note.tone);
  });
  byId('accounts-recheck').addEventListener('click', () =>
    invoke('recheck_accounts_now').catch((e) =>
      setAccountsStatus(t('acc.checkFail', 'Kontrol başlatılamadı. ') + coreText(errorText(e)), 'error')));
  byId('accounts-continue').addEventListener('click', () =>
    invoke('resume_provisioning_after_accounts').catch((e) =>
      setAccountsStatus(t('acc.continueFail', 'Devam edilemedi. ') + coreText(errorText(e)), 'error')));
  byId('accounts-back').addEventListener('click', () => askBeforeLeaving(goBackFromRun));
}
