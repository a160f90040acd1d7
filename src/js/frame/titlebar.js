// The title bar's window buttons. Dragging and the double click that maximises are handled by the
// wizard's bridge for every element marked data-drag-region.
import { invoke, logFailure } from '../bridge.js';
import { byId } from '../dom.js';

// Asks the window to close; during the critical screens the wizard refuses and sends
// close-blocked, which opens the close dialog.
export function requestClose() {
  return invoke('window_close');
}

async function refreshMaximized() {
  try {
    const maximized = await invoke('window_is_maximized');
    document.documentElement.classList.toggle('is-maximized', maximized === true);
  } catch (e) {
    // Outside the wizard there is no window to ask; the maximise icon stays.
  }
}

export function initTitlebar() {
  byId('win-min').addEventListener('click', () => invoke('window_minimize').catch((e) => logFailure('window_minimize', e)));
  byId('win-max').addEventListener('click', () =>
    invoke('window_toggle_maximize').then(refreshMaximized, (e) => logFailure('window_toggle_maximize', e)));
  byId('win-close').addEventListener('click', () => requestClose().catch((e) => logFailure('window_close', e)));
  let pending = 0;
  window.addEventListener('resize', () => {
    clearTimeout(pending);
    pending = setTimeout(refreshMaximized, 120);
  });
}
