// The phone check on the device screen, once a phone is found and before its apps: what stands in
// the way of a setup on it, each with what to do on the phone, and "Tekrar kontrol et" to ask
// again once it is done. The operator may still go on: the setup's run checks again and waits.
import { invoke, logFailure } from '../../bridge.js';
import { byId } from '../../dom.js';
import { state } from '../../flow.js';
import { fillCheckItems } from '../../check/check-items.js';
import { t } from '../../text.js';

// Each check asked for; an answer for an earlier one (another phone, a newer check) is dropped.
let asked = 0;

function status(text, tone) {
  const line = byId('device-check-status');
  line.textContent = text;
  line.classList.toggle('is-error', tone === 'error');
  line.classList.toggle('is-ok', tone === 'ok');
}

export function hidePhoneCheck() {
  asked += 1;
  state.willClear = null;
  byId('device-check').hidden = true;
  byId('device-check-list').replaceChildren();
}

export async function checkPhone(deviceId) {
  const mine = ++asked;
  byId('device-check').hidden = false;
  byId('device-check-again').disabled = true;
  status(t('check.checking', 'Telefon kurulum için kontrol ediliyor…'));
  let answer = null;
  try {
    answer = await invoke('check_phone', { deviceId });
  } catch (e) {
    logFailure('check_phone', e);
  }
  if (mine !== asked || state.currentDeviceId !== deviceId) return;
  byId('device-check-again').disabled = false;
  const check = answer && typeof answer === 'object' ? answer : null;
  state.willClear = check && Array.isArray(check.willClear)
    ? check.willClear.filter((a) => a && typeof a === 'object' && typeof a.pkg === 'string')
    : null;
  if (!check) {
    fillCheckItems(byId('device-check-list'), [], []);
    status(t('check.failed', 'Telefon kontrol edilemedi. Bağlantıyı kontrol edip "Tekrar kontrol et"e bas.'), 'error');
    return;
  }
  fillCheckItems(byId('device-check-list'), check.blockers, check.warnings);
  if (check.ready === true) status(t('check.ready', 'Telefon kuruluma hazır.'), 'ok');
  else status(t('check.blocked', 'Kuruluma başlamadan önce telefonda şunları yap:'), 'error');
}

export function initPhoneCheck() {
  byId('device-check-again').addEventListener('click', () => {
    if (state.currentDeviceId) checkPhone(state.currentDeviceId);
  });
}
