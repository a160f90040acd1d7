// The developer screen switcher, shown only when the wizard's configuration sets devScreenJump.
// A button only shows its screen (which still sends the critical-screen flag); it calls nothing
// else.
import { invoke, logFailure } from '../bridge.js';
import { byId } from '../dom.js';
import { showScreen } from '../flow.js';

const BUTTONS = [
  ['prepare', 'Hazırlık'],
  ['device', 'Cihaz'],
  ['profile', 'Profil'],
  ['apps', 'Uygulamalar'],
  ['finish', 'Bitir(onay)'],
  ['accounts', 'Hesaplar'],
  ['devowner', 'Cihaz Yönetimi'],
  ['restore', 'Geri Yükleme'],
  ['done', 'Tamamlandı'],
];

function build() {
  const nav = byId('dev-switcher');
  const label = document.createElement('span');
  label.className = 'dev-label';
  label.textContent = 'DEV';
  const fragment = document.createDocumentFragment();
  fragment.append(label);
  for (const [screen, text] of BUTTONS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'dev-btn';
    b.dataset.jump = screen;
    b.textContent = text;
    b.addEventListener('click', () => showScreen(screen));
    fragment.append(b);
  }
  nav.replaceChildren(fragment);
  nav.hidden = false;
}

export async function initDevSwitcher() {
  try {
    const flags = await invoke('get_dev_flags');
    if (flags && flags.devScreenJump === true) build();
  } catch (e) {
    logFailure('get_dev_flags', e);
  }
}
