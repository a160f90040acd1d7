// The app screen: the phone's apps as tiles to tick. The ticked ones stay available on the phone.
// A first setup starts with the essential apps ticked; an editing visit starts with the list the
// phone's launcher holds now, and falls back to the essential apps when that list is unread.
import { errorText, invoke, logFailure } from '../bridge.js';
import { byId, initialOf, setStatus } from '../dom.js';
import { goTo, onEnter, showScreen, state } from '../flow.js';
import { coreText, t, tf } from '../text.js';
import { blankIconImage, fetchIcons, isPngDataUri, letterSlot } from '../app-icons.js';
import { isEssential } from '../essential.js';

let generation = 0; // the list being shown; answers for an older entry are dropped

function updateContinue() {
  byId('apps-continue').disabled = state.selectedApps.size === 0;
}

// The tiles' fixed parts, made once and cloned for every app: a clone of a whole tile costs a
// fraction of building it element by element, and a phone may list a thousand apps. One tile has
// an image waiting for its icon, the other a letter waiting for its icon to be fetched.
let tiles = null;
function tilePrototypes() {
  if (!tiles) {
    const bare = document.createElement('label');
    bare.className = 'app-tile';
    const box = document.createElement('input');
    box.type = 'checkbox';
    const text = document.createElement('span');
    text.className = 'app-text';
    const name = document.createElement('span');
    name.className = 'app-name';
    text.append(name);
    bare.append(box, text);
    const withIcon = bare.cloneNode(true);
    withIcon.insertBefore(blankIconImage(), withIcon.lastChild);
    const letter = letterSlot(''); // loading until its icon comes or is given up
    letter.classList.add('is-loading');
    bare.insertBefore(letter, bare.lastChild);
    tiles = { withIcon, withLetter: bare };
  }
  return tiles;
}

// `hasIcon`: whether app.icon is a PNG data URI (checked once by the caller: icons are long).
// `badge`: the essential badge to copy into the tile, or null. An icon that does not decode gives
// way to the letter (the list's error listener, in initApps).
function tile(prototypes, app, hasIcon, checked, badge) {
  const label = (hasIcon ? prototypes.withIcon : prototypes.withLetter).cloneNode(true);
  const box = label.firstChild;
  const slot = box.nextSibling;
  const text = label.lastChild;
  box.value = app.pkg;
  if (checked) box.checked = true;
  if (hasIcon) slot.src = app.icon;
  else slot.textContent = initialOf(app.name);
  const name = text.firstChild;
  name.textContent = app.name;
  name.title = app.name;
  if (badge) text.append(badge.cloneNode(true));
  return { label, slot };
}

// Builds all tiles in one fragment and inserts them at once: no layout is read on the way.
function render(apps, preselection, unreadCurrent) {
  const mine = generation;
  const list = byId('apps-list');
  const status = byId('apps-status');
  // The phone's current list, in the order of the app list; packages the list does not show
  // stay selected after them, so saving never drops an allowed app the operator cannot see.
  const wanted = new Set(preselection);
  state.selectedApps = new Set(apps.filter((a) => wanted.has(a.pkg)).map((a) => a.pkg));
  for (const pkg of preselection) state.selectedApps.add(pkg);
  const essentials = apps.filter((a) => isEssential(a.pkg, a.name));
  if (state.selectedApps.size === 0) for (const a of essentials) state.selectedApps.add(a.pkg);
  const essentialSet = new Set(essentials.map((a) => a.pkg));
  state.appNames = new Map(apps.filter((a) => a.name).map((a) => [a.pkg, a.name]));

  if (!apps.length) {
    list.hidden = true;
    list.replaceChildren();
    setStatus(status, t('apps.none', 'Hiç uygulama bulunamadı. Telefonunun kilidi açık mı kontrol et.'));
    updateContinue();
    return;
  }
  const badge = document.createElement('span');
  badge.className = 'badge badge-essential';
  badge.textContent = t('apps.essential', 'zaruri');
  badge.title = t('apps.essentialBadgeTitle', 'Bunu kaldırırsan süre boyunca ona ulaşamazsın.');
  const prototypes = tilePrototypes();
  const fragment = document.createDocumentFragment();
  const jobs = []; // the letters waiting for their icons
  for (const app of apps) {
    const hasIcon = isPngDataUri(app.icon);
    const { label, slot } = tile(prototypes, app, hasIcon, state.selectedApps.has(app.pkg), essentialSet.has(app.pkg) ? badge : null);
    if (!hasIcon) jobs.push({ pkg: app.pkg, slot });
    fragment.append(label);
  }
  list.replaceChildren(fragment);
  list.hidden = false;
  setStatus(status, unreadCurrent
    ? tf('apps.currentUnread', 'Telefondaki mevcut liste okunamadı; zaruri uygulamalar işaretlendi. {n} uygulama bulundu — kalmasını istediklerini kontrol et.', { n: apps.length })
    : tf('apps.found', '{n} uygulama bulundu — kalmasını istediklerini işaretle.', { n: apps.length }), unreadCurrent ? 'warn' : '');
  updateContinue();
  if (jobs.length && state.currentDeviceId) fetchIcons(state.currentDeviceId, jobs, () => mine === generation);
}

// Keeps only well-formed entries: an object with a text package name.
function cleanList(value) {
  if (!Array.isArray(value)) return [];
  return value
    .filter((a) => a && typeof a === 'object' && typeof a.pkg === 'string' && a.pkg)
    .map((a) => ({ pkg: a.pkg, name: typeof a.name === 'string' ? a.name : '', icon: a.icon }));
}

async function enterApps() {
  const mine = ++generation;
  const status = byId('apps-status');
  const list = byId('apps-list');
  setStatus(status, t('apps.status', 'Uygulamalar taranıyor…'));
  list.hidden = true;
  byId('apps-continue').disabled = true;
  state.selectedApps = new Set();
  showScreen('apps');

  if (!state.currentDeviceId) {
    try {
      const found = await invoke('poll_device_connection');
      if (found && found.state === 'Found' && typeof found.deviceId === 'string' && found.deviceId) {
        state.currentDeviceId = found.deviceId;
        state.currentDeviceModel = typeof found.model === 'string' ? found.model : '';
      }
    } catch (e) {
      logFailure('poll_device_connection', e);
    }
    if (mine !== generation) return;
    if (!state.currentDeviceId) {
      setStatus(status, t('apps.noConn', "Telefon bağlantısı bulunamadı. USB kablosunu kontrol edip 'Geri' ile tekrar dene."), 'error');
      return;
    }
  }

  const deviceId = state.currentDeviceId;
  const editing = state.isManagementSession;
  const listing = invoke('list_apps', { deviceId });
  const current = editing
    ? invoke('get_current_whitelist', { deviceId }).then(
      (v) => (Array.isArray(v) ? v.filter((p) => typeof p === 'string' && p) : []),
      (e) => {
        logFailure('get_current_whitelist', e);
        return [];
      })
    : Promise.resolve([]);
  let apps;
  try {
    apps = await listing;
  } catch (e) {
    if (mine !== generation) return;
    const text = typeof e === 'string' ? coreText(e) : t('apps.readFail', 'Uygulamalar okunamadı. ') + errorText(e);
    setStatus(status, text, 'error');
    logFailure('list_apps', e);
    return;
  }
  const preselection = await current;
  if (mine !== generation) return;
  // An editing visit whose current list could not be read must not present the essential apps
  // as the phone's setup.
  render(cleanList(apps), preselection, editing && preselection.length === 0);
}

// The faces the tiles' names, letters and badges are set in (semibold and bold, with the Turkish
// letters), fetched while the page has nothing else to do: when they arrive only with the first
// list, the whole list is laid out a second time on their arrival.
function fetchTileFonts() {
  if (!document.fonts || typeof document.fonts.load !== 'function') return;
  const load = () => {
    for (const weight of ['600', '700']) document.fonts.load(`${weight} 14px Inter`, 'aş').catch(() => {});
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(load, { timeout: 2000 });
  else setTimeout(load, 500);
}

export function initApps() {
  onEnter('apps', enterApps);
  fetchTileFonts();
  const list = byId('apps-list');
  // An icon that does not decode gives way to its app's letter. Image errors do not bubble: the
  // list catches them on their way down to the image.
  list.addEventListener('error', (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement) || !img.classList.contains('app-icon')) return;
    const name = img.closest('.app-tile')?.querySelector('.app-name');
    img.replaceWith(letterSlot(initialOf(name ? name.textContent : '')));
  }, true);
  list.addEventListener('change', (e) => {
    const box = e.target;
    if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
    if (box.checked) state.selectedApps.add(box.value);
    else state.selectedApps.delete(box.value);
    updateContinue();
  });
  byId('apps-back').addEventListener('click', () => {
    generation++;
    goTo('device');
  });
  byId('apps-continue').addEventListener('click', () => goTo('finish'));
}
