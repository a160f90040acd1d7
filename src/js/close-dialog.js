// The dialog that answers close-blocked: the wizard held back a window close because a critical
// screen is showing. "Kuruluma devam et" or Escape keeps the setup running; "Yine de kapat" drops
// the guard and closes the window.
import { invoke, listen, logFailure } from './bridge.js';
import { byId } from './dom.js';
import { closePanels } from './frame/panels.js';
import { requestClose } from './frame/titlebar.js';

function dialog() {
  return byId('close-dialog');
}

function hide() {
  if (dialog().open) dialog().close();
}

async function quit() {
  hide();
  try {
    await invoke('set_provisioning_active', { active: false });
  } catch (e) {
    // The close is asked for all the same.
  }
  requestClose().catch((e) => logFailure('window_close', e));
}

export function initCloseDialog() {
  listen('close-blocked', () => {
    closePanels();
    if (!dialog().open) dialog().showModal();
  });
  byId('close-stay').addEventListener('click', hide);
  byId('close-quit').addEventListener('click', quit);
  // Escape closes a modal dialog by itself (the "cancel" event); nothing else is needed here.
}
