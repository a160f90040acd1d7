// The core's progress events. Each switches to its own screen, so the page follows the setup:
// accounts → device owner (with reboot phases) → restore → result. They count only while a run is
// active: after going back, a late event must not bring a dead screen back or re-arm the guard.
import { listen, logFailure, send } from '../bridge.js';
import { run, endRun } from '../run.js';
import { onAccountScan } from '../screens/accounts.js';
import { onOwnerError, onOwnerStep, onRebootStatus } from '../screens/devowner.js';
import { onProvisioningDone } from '../screens/done.js';
import { onRestoreStep } from '../screens/restore.js';

function whileRunning(name, handler) {
  listen(name, (payload) => {
    if (!run.active) return;
    try {
      handler(payload);
    } catch (e) {
      logFailure(`${name} handler`, e);
    }
  });
}

// The setup has run: remember this customer and phone on this computer when the operator asked
// for it, with what start_provisioning was sent.
function rememberProfile() {
  if (!run.remember) return;
  send('save_profile', {
    profile: {
      customerName: run.customerName,
      deviceNumber: run.serverDeviceNumber,
      phoneSerial: run.phoneSerial,
      phoneModel: run.phoneModel,
      savedAt: Date.now(),
    },
  });
}

export function listenToProgress() {
  whileRunning('account-scan-update', onAccountScan);
  whileRunning('device-owner-step', onOwnerStep);
  whileRunning('device-owner-error', onOwnerError);
  whileRunning('reboot-status', onRebootStatus);
  whileRunning('restore-step', onRestoreStep);
  whileRunning('provisioning-done', (payload) => {
    endRun();
    onProvisioningDone(payload);
    rememberProfile();
  });
}
