// One setup run, from "Kurulumu tamamla" until provisioning-done or going back. Progress events
// count only while a run is active: an event that arrives after going back would bring back a
// dead screen and arm the close guard again.
//
// What the core does not keep of a run (whether to remember the profile, the model shown) stays in
// the session's storage, so that a page reloaded during the run (the window reloads it when its
// web process ends) still remembers the customer when the run ends.

const STORED = 'tv-run';

export const run = {
  active: false,
  // What start_provisioning was sent, and the phone confirmed for it: remembered when the run ends
  // well.
  customerName: '',
  serverDeviceNumber: '',
  phoneSerial: '',
  phoneModel: '',
  // Who the phone said it is when it was confirmed; the profile keeps it.
  phoneIdentity: '',
  remember: false,
};

export function beginRun(details) {
  Object.assign(run, details, { active: true });
  try {
    sessionStorage.setItem(STORED, JSON.stringify({ phoneModel: run.phoneModel, phoneIdentity: run.phoneIdentity, remember: run.remember }));
  } catch (e) {
    // Without storage a reloaded page simply does not remember the profile at the end.
  }
}

// A run this page did not start, as the core describes it; what only the page knew comes from
// the session's storage.
export function rejoinRun(details) {
  let stored = {};
  try {
    stored = JSON.parse(sessionStorage.getItem(STORED) ?? '{}') ?? {};
  } catch (e) {
    stored = {};
  }
  Object.assign(run, details, {
    active: true,
    phoneModel: typeof stored.phoneModel === 'string' ? stored.phoneModel : '',
    phoneIdentity: typeof stored.phoneIdentity === 'string' ? stored.phoneIdentity : '',
    remember: stored.remember === true,
  });
}

export function endRun() {
  run.active = false;
}
