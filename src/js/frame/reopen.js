// A page loaded again after its web process ended. The window runs a small script before the
// page's own that leaves window.__TAVELLE_REOPENED__ = {count, repeated}; the page then says in
// one line that the window had to be reopened (and, after repeated crashes, what to try), and,
// when no run is under way to rejoin, goes back to the screen it was on.
import { currentScreen, onScreenChange } from '../flow.js';
import { t } from '../text.js';

const SCREEN_KEY = 'tv-screen';
const SEEN_KEY = 'tv-reopen-seen';

// The screens a reopened page comes back to by itself, entered afresh; the finish screen's
// choices were the page's own and are gone, so it comes back to the apps.
const RESUMABLE = { prepare: 'prepare', device: 'device', profile: 'profile', apps: 'apps', finish: 'apps' };

function read(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage refused: a reopened page starts on its first screen.
  }
}

// The window's word that this load is a reopening not yet shown; null otherwise. The script stays
// for later loads of the same window (a language change reloads too): each reopening counts once.
function reopening() {
  const r = window.__TAVELLE_REOPENED__;
  if (!r || typeof r !== 'object' || !Number.isSafeInteger(r.count) || r.count < 1) {
    write(SEEN_KEY, null); // a window that never lost its page: the next reopening is new
    return null;
  }
  const seen = Number(read(SEEN_KEY));
  if (Number.isSafeInteger(seen) && seen >= r.count) return null;
  return { count: r.count, repeated: r.repeated === true };
}

let pending = null;

export function initReopen() {
  pending = reopening();
  const before = read(SCREEN_KEY);
  if (!pending) write(SCREEN_KEY, currentScreen());
  onScreenChange((name) => write(SCREEN_KEY, name));
  const note = document.getElementById('reopen-note');
  if (!pending) return;
  write(SEEN_KEY, String(pending.count));
  pending.screen = Object.hasOwn(RESUMABLE, before) ? RESUMABLE[before] : null;
  if (!note) return;
  note.textContent = pending.repeated
    ? t('reopen.repeated', 'Pencere birkaç kez kapanıp yeniden açıldı. Bir kurulum sürüyorsa bitmesini bekle, sonra sihirbazı kapatıp yeniden aç. Yine olursa bilgisayarı yeniden başlat ya da ekran kartı sürücüsünü güncelle.')
    : t('reopen.once', 'Pencere beklenmedik biçimde kapandı ve yeniden açıldı; kaldığın yerden devam edebilirsin.');
  note.classList.toggle('is-error', pending.repeated);
  note.classList.toggle('is-info', !pending.repeated);
  note.hidden = false;
}

// The screen a reopened page goes back to when it has no run to rejoin; null for a fresh start.
export function screenBeforeReopen() {
  return pending ? pending.screen : null;
}
