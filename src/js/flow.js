// What the page holds while it stays loaded, the one way to change screens, and the ways between
// screens: a screen module registers what happens when its screen is entered (onEnter), and asks
// to go to another screen by name (goTo). No screen module imports another.
import { send } from './bridge.js';

export const state = {
  currentDeviceId: null,
  currentDeviceModel: '',
  // Who the confirmed phone is by what it reports about itself (serial number, model and device
  // code, as the core makes it); never the adb serial, which a Wi-Fi address gives to other phones.
  currentDeviceIdentity: '',
  selectedApps: new Set(), // insertion order is the order sent to the core
  savedProfile: null,
  isManagementSession: false,
  customerName: '',
  serverDeviceNumber: '',
  // Whether customerName and serverDeviceNumber are the remembered profile's: they belong to the
  // remembered phone only, and a first setup of any phone starts without them.
  namesFromProfile: false,
  rememberProfile: true,
  appNames: new Map(), // package → name, from the phone's app list: the result screen's names
  // The apps whose data the clearance will clear ([{pkg, name}]), as the phone check read them;
  // null while unknown (no check yet, or the accounts could not be read).
  willClear: null,
};

// The sidebar step each screen marks; 0 for the profile panel: steps 1 and 2 done, none current.
const STEP_OF = {
  prepare: 1,
  device: 2,
  profile: 0,
  apps: 3,
  finish: 4,
  accounts: 4,
  devowner: 4,
  restore: 4,
  done: 4,
};

// The screens that can leave a phone half configured: while one shows, the wizard holds back a
// window close.
const CRITICAL = new Set(['devowner', 'restore']);

// The accounts screen is critical too once the clearance has changed the phone (an app's data
// cleared, an app removed): a close or a "Geri" there would leave it half done.
let phoneChanged = false;

function isCritical(name) {
  return CRITICAL.has(name) || (name === 'accounts' && phoneChanged);
}

export function isCriticalScreen(name = current) {
  return isCritical(name);
}

// Called with true when the clearance acts on the phone, false when a new run starts.
export function markPhoneChanged(changed) {
  const was = isCritical(current);
  phoneChanged = changed;
  if (isCritical(current) !== was) send('set_provisioning_active', { active: isCritical(current) });
}

let current = 'prepare';
const listeners = [];

export function currentScreen() {
  return current;
}

// Called with the new screen's name after every change.
export function onScreenChange(fn) {
  listeners.push(fn);
}

export function markStep(screen) {
  const step = STEP_OF[screen];
  for (const li of document.querySelectorAll('#steps .step')) {
    const n = Number(li.dataset.step);
    const done = step === 0 ? n <= 2 : n < step;
    li.classList.toggle('is-done', done);
    li.classList.toggle('is-current', n === step);
    if (n === step) li.setAttribute('aria-current', 'step');
    else li.removeAttribute('aria-current');
  }
}

export function showScreen(name) {
  for (const el of document.querySelectorAll('[data-screen]')) el.hidden = el.dataset.screen !== name;
  const changed = current !== name;
  current = name;
  send('set_provisioning_active', { active: isCritical(name) });
  markStep(name);
  if (changed) {
    const content = document.getElementById('content');
    if (content) content.scrollTop = 0;
  }
  for (const fn of listeners) fn(name);
}

export function isWifi(deviceId) {
  return typeof deviceId === 'string' && deviceId.includes(':');
}

const entries = new Map();

// `enter` runs when goTo(name) is asked for; a screen without one is only shown.
export function onEnter(name, enter) {
  entries.set(name, enter);
}

export function goTo(name, ...args) {
  const enter = entries.get(name);
  if (enter) return enter(...args);
  showScreen(name);
  return undefined;
}
