// One setup run, from "Kurulumu tamamla" until provisioning-done or going back. Progress events
// count only while a run is active: an event that arrives after going back would bring back a
// dead screen and arm the close guard again.

export const run = {
  active: false,
  // What start_provisioning was sent, and the phone confirmed for it: remembered when the run ends
  // well.
  customerName: '',
  serverDeviceNumber: '',
  phoneSerial: '',
  phoneModel: '',
  remember: false,
};

export function beginRun(details) {
  Object.assign(run, details, { active: true });
}

export function endRun() {
  run.active = false;
}
