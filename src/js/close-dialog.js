// The dialog that answers close-blocked: the wizard held back a window close because a critical
// screen is showing. "Kuruluma devam et" or Escape keeps the setup running; "Yine de kapat" drops
// the guard and closes the window. "Geri" on a critical screen asks the same, and "Yine de geri
// dön" then goes back.
import { invoke, listen, logFailure } from './bridge.js';
import { byId } from './dom.js';
import { closePanels } from './frame/panels.js';
import { requestClose } from './frame/titlebar.js';
import { isCriticalScreen } from './flow.js';
import { t } from './text.js';

// What the confirming button does: close the window, or leave the run for the finish screen.
let leave = null;

function dialog() {
  return byId('close-dialog');
}

function hide() {
  if (dialog().open) dialog().close();
}

async function quit() {
  const go = leave;
  leave = null;
  hide();
  if (go) {
    go();
    return;
  }
  try {
    await invoke('set_provisioning_active', { active: false });
  } catch (e) {
    // The close is asked for all the same.
  }
  requestClose().catch((e) => logFailure('window_close', e));
}

function open(back) {
  closePanels();
  byId('close-quit').textContent = back ? t('close.back', 'Yine de geri dön') : t('close.quit', 'Yine de kapat');
  if (!dialog().open) dialog().showModal();
}

// "Geri" on a run's screen: at once where nothing is half done, else after the same question.
export function askBeforeLeaving(goBack) {
  if (!isCriticalScreen()) {
    goBack();
    return;
  }
  leave = goBack;
  open(true);
}

export function initCloseDialog() {
  listen('close-blocked', () => {
    leave = null;
    open(false);
  });

  byId('close-stay').addEventListener('click', hide);
  byId('close-quit').addEventListener('click', quit);
  // Escape closes a modal dialog by itself (the "cancel" event); nothing else is needed here.
}
