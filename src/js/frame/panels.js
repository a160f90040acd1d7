// The settings and help panels. Opening one closes the other; a click outside an open panel or
// Escape closes it. The language switch lives here: a new language reloads the page so that every
// text changes at once, except while a setup runs, when the choice is stored for the next start.
import { invoke } from '../bridge.js';
import { byId } from '../dom.js';
import { run } from '../run.js';
import { coreText, t } from '../text.js';
import { markTheme, setTheme } from './theme.js';

const PANELS = { settings: 'panel-settings', help: 'panel-help' };
const TOOLS = { settings: 'tool-settings', help: 'tool-help' };
let open = null;
let opener = null; // the button that opened the panel: focus goes back to it on Escape

function storedLanguage() {
  try {
    return localStorage.getItem('tv-lang');
  } catch (e) {
    return null;
  }
}

function activeLanguage() {
  return window.TVI18n ? window.TVI18n.lang : 'tr';
}

function highlight() {
  const stored = storedLanguage();
  const shown = run.active && (stored === 'tr' || stored === 'en') ? stored : activeLanguage();
  for (const b of document.querySelectorAll('[data-lang]')) {
    b.classList.toggle('is-active', b.dataset.lang === shown);
    b.setAttribute('aria-pressed', String(b.dataset.lang === shown));
  }
  byId('lang-pending').hidden = shown === activeLanguage();
  markTheme();
}

export function closePanels({ restoreFocus = false } = {}) {
  const back = open ? opener : null;
  for (const [name, id] of Object.entries(PANELS)) {
    byId(id).hidden = true;
    byId(TOOLS[name]).setAttribute('aria-expanded', 'false');
  }
  open = null;
  opener = null;
  if (restoreFocus && back) back.focus();
}

function toggle(name) {
  const wasOpen = open === name;
  closePanels();
  if (wasOpen) return;
  if (name === 'settings') highlight();
  const panel = byId(PANELS[name]);
  panel.hidden = false;
  byId(TOOLS[name]).setAttribute('aria-expanded', 'true');
  open = name;
  opener = byId(TOOLS[name]);
  // Focus moves into the panel: its first control, else the panel itself.
  const first = panel.querySelector('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])');
  if (first) first.focus();
  else panel.focus();
}

function chooseLanguage(code) {
  try {
    localStorage.setItem('tv-lang', code);
  } catch (e) {
    // Without storage the choice cannot outlive a reload, so nothing changes.
    return;
  }
  if (run.active) {
    // A reload now would leave the running setup unseen: the choice waits for the next start.
    highlight();
    return;
  }
  if (code !== activeLanguage()) location.reload();
}

// Where this wizard keeps its records, asked once at the start. A folder the wizard cannot use is
// said in the panel, in the core's words, and its button carries a mark until then.
async function showStorage() {
  let folders;
  try {
    folders = await invoke('get_storage_folders');
  } catch (e) {
    return;
  }
  if (!folders || typeof folders !== 'object') return;
  const records = typeof folders.records === 'string' && folders.records ? folders.records : null;
  const where = byId('records-folder');
  where.textContent = records ?? t('pop.recordsNone', 'tutulmuyor');
  where.title = records ?? '';
  const problems = Array.isArray(folders.problems) ? folders.problems.filter((p) => typeof p === 'string') : [];
  const note = byId('storage-problem');
  note.textContent = problems.map((p) => coreText(p)).join('\n');
  note.hidden = problems.length === 0;
  byId('tool-settings').classList.toggle('has-notice', problems.length > 0);
}

export function initPanels() {
  showStorage();
  byId('tool-settings').addEventListener('click', () => toggle('settings'));
  byId('tool-help').addEventListener('click', () => toggle('help'));
  for (const b of document.querySelectorAll('[data-lang]')) b.addEventListener('click', () => chooseLanguage(b.dataset.lang));
  for (const b of document.querySelectorAll('[data-theme-choice]')) b.addEventListener('click', () => setTheme(b.dataset.themeChoice));
  document.addEventListener('mousedown', (e) => {
    if (!open) return;
    const inside = e.target instanceof Element &&
      (e.target.closest('.panel') || e.target.closest(`#${TOOLS.settings}, #${TOOLS.help}`));
    if (!inside) closePanels();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && open) closePanels({ restoreFocus: true });
  });
}
