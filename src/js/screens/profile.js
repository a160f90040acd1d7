// The returning-operator panel: shown at start when this computer remembers a customer, and again
// after an editing visit has saved its changes. It touches no phone.
import { byId } from '../dom.js';
import { goTo, onEnter, showScreen, state } from '../flow.js';
import { t, tf } from '../text.js';

const PRODUCT_INITIALS = 'TV';

// The upper-cased first letters of the first two words of the name.
export function initials(name) {
  const words = String(name ?? '').trim().split(/\s+/).filter(Boolean).slice(0, 2);
  if (!words.length) return PRODUCT_INITIALS;
  return words.map((w) => Array.from(w)[0].toLocaleUpperCase('tr')).join('');
}

function showProfile() {
  const name = state.customerName;
  byId('profile-avatar').textContent = initials(name);
  byId('profile-greeting').textContent = name
    ? tf('dyn.greetingName', 'Hoş geldin, {name}.', { name })
    : t('profile.greeting', 'Hoş geldin.');
  byId('profile-name').textContent = name || '—';
  byId('profile-support').textContent = state.serverDeviceNumber;
  byId('profile-support-row').hidden = !state.serverDeviceNumber;
  showScreen('profile');
}

export function initProfile() {
  onEnter('profile', showProfile);
  byId('profile-connect').addEventListener('click', () => goTo('prepare'));
}
