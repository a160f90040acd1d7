// Showing a found phone for the operator to confirm. The wizard never moves on by itself: the
// card shows the model (or the serial) and the serial, and "Evet, bu telefon" confirms.
import { invoke } from '../../bridge.js';
import { byId } from '../../dom.js';
import { state } from '../../flow.js';
import { checkPhone, hidePhoneCheck } from './phone-check.js';

function fillCard() {
  byId('device-name').textContent = state.currentDeviceModel || state.currentDeviceId || '—';
  byId('device-support').textContent = state.currentDeviceId || '—';
}

export function resetIdentification() {
  byId('device-card').hidden = true;
  byId('device-confirm').hidden = true;
  byId('device-confirm').disabled = false;
  byId('device-reset').hidden = true;
  hidePhoneCheck();
  state.currentDeviceModel = '';
  state.currentDeviceIdentity = '';
}

export async function phoneFound(deviceId, model) {
  state.currentDeviceId = deviceId;
  state.currentDeviceModel = model || '';
  fillCard();
  byId('device-card').hidden = false;
  byId('device-confirm').hidden = false;
  // What stands in the way of a setup on it, shown under the card while the operator looks.
  checkPhone(deviceId);
  let name = '';
  try {
    name = await invoke('get_device_friendly_name', { deviceId });
  } catch (e) {
    return; // the card keeps what it has
  }
  // Only for the phone still held: another one may have been found in the meantime.
  if (typeof name === 'string' && name.trim() && state.currentDeviceId === deviceId) {
    state.currentDeviceModel = name.trim();
    fillCard();
  }
}
