// One setup run, from "Kurulumu tamamla" until provisioning-done or going back. Progress events
// count only while a run is active: an event that arrives after going back would bring back a
// dead screen and arm the close guard again.
//
// What the core does not keep of a run (whether to remember the profile, the model shown) stays in
// the session's storage, so that a page reloaded during the run (the window reloads it when its
// web process ends) still remembers the customer when the run ends. What the core does keep (the
// customer, the start, the lock options, the apps' names, the result) is taken from its state
// answer whenever the page has it, so that the result screen and the handover sheet are the
// run's own, however the page came to show them.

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
  // When the run started (ISO text), its lock options' day counts, the names the phone's list gave
  // its apps (package → label), and its provisioning-done payload once it has ended.
  started: '',
  releaseNoticeDays: null,
  autoReleaseDays: null,
  appLabels: new Map(),
  result: null,
};

const FRESH = () => ({ started: '', releaseNoticeDays: null, autoReleaseDays: null, appLabels: new Map(), result: null });

export function beginRun(details) {
  Object.assign(run, FRESH(), details, { active: true });
  try {
    sessionStorage.setItem(STORED, JSON.stringify({ phoneModel: run.phoneModel, phoneIdentity: run.phoneIdentity, remember: run.remember }));
  } catch (e) {
    // Without storage a reloaded page simply does not remember the profile at the end.
  }
}

// {package: label} from the core, as a map of texts; anything else is left out.
export function labelsFrom(value) {
  const labels = new Map();
  if (!value || typeof value !== 'object' || Array.isArray(value)) return labels;
  for (const [pkg, label] of Object.entries(value)) {
    if (typeof label === 'string' && label) labels.set(pkg, label);
  }
  return labels;
}

const dayCount = (v) => (Number.isSafeInteger(v) ? v : null);

// The run as the core's state answer describes it.
export function adoptRunFacts(snap) {
  const text = (v) => (typeof v === 'string' ? v : '');
  Object.assign(run, {
    customerName: text(snap.customerName),
    serverDeviceNumber: text(snap.serverDeviceNumber),
    started: text(snap.started),
    releaseNoticeDays: dayCount(snap.releaseNoticeDays),
    autoReleaseDays: dayCount(snap.autoReleaseDays),
    appLabels: labelsFrom(snap.appLabels),
  });
}

// Whether a state answer holds the result of the run on `serial` (any run's when it is empty).
export function isResultOf(snap, serial) {
  const result = snap && typeof snap === 'object' ? snap.result : null;
  if (!result || typeof result !== 'object' || Array.isArray(result)) return false;
  return !serial || snap.serial === serial;
}

// A run this page did not start, as the core describes it; what only the page knew comes from
// the session's storage.
export function rejoinRun(snap, serial) {
  let stored = {};
  try {
    stored = JSON.parse(sessionStorage.getItem(STORED) ?? '{}') ?? {};
  } catch (e) {
    stored = {};
  }
  Object.assign(run, FRESH(), {
    active: true,
    phoneSerial: serial,
    phoneModel: typeof stored.phoneModel === 'string' ? stored.phoneModel : '',
    phoneIdentity: typeof stored.phoneIdentity === 'string' ? stored.phoneIdentity : '',
    remember: stored.remember === true,
  });
  adoptRunFacts(snap);
}

// An app as a person reads it: the label the run knew, else the package as it is.
export function appName(pkg) {
  return run.appLabels.get(pkg) ?? pkg;
}

export function endRun() {
  run.active = false;
}
