// Walks through the page the way an operator does, for the tests that start further in.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { launch, openWizard } from './harness.mjs';

// One browser per test file (call at the top of the file); each test gets a fresh context through
// run().
export function browserFixture() {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });
  return {
    // Runs fn with a fresh page and fails on anything the page did wrong out of sight.
    async run(opts, fn, allowConsole = []) {
      const w = await openWizard(browser, opts);
      try {
        await fn(w);
        await w.assertClean(allowConsole);
      } finally {
        await w.close();
      }
    },
    get browser() { return browser; },
  };
}

// A 1×1 PNG, as extract_app_icon and list_apps give icons.
export const PNG_ICON = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

export const USB_ID = 'R58M123ABC';
export const WIFI_ID = '192.168.1.42:39455';

// A poll handler that answers Found for the device in d.data.device ({ id, model }).
export const foundHandler = (a, c, d) =>
  d.data.device ? { state: 'Found', deviceId: d.data.device.id, model: d.data.device.model ?? null } : { state: 'Waiting' };

export async function toDevice(w) {
  await w.press('prepare.continue');
  assert.equal(await w.screen(), 'screen-device');
}

// From the preparation screen to a confirmed phone on the app screen.
export async function toApps(w, device = { id: USB_ID, model: 'Galaxy A52' }) {
  await w.setData('device', device);
  await w.on('poll_device_connection', foundHandler);
  await toDevice(w);
  await w.settle();
  assert.ok(await w.key('device.confirm').isVisible(), 'the confirm button shows once a phone is found');
  await w.press('device.confirm');
  await w.settle();
  assert.equal(await w.screen(), 'screen-apps');
}

// Ticks or unticks an app the way the operator does, by clicking its tile's name.
export async function tick(w, name) {
  await w.page.locator('#screen-apps').getByText(name, { exact: true }).first().click();
  await w.settle();
}

export function apps(n, prefix = 'com.example.app') {
  return Array.from({ length: n }, (_, i) => ({ pkg: `${prefix}${i}`, name: `Uygulama ${i}`, known: false, icon: null }));
}

// From the start to the finish screen with the apps in d.data.apps (all of them ticked by hand
// when none is preselected).
export async function toFinish(w, { device, list } = {}) {
  await w.setData('apps', list ?? [{ pkg: 'com.whatsapp', name: 'WhatsApp', known: true, icon: null }]);
  await w.on('list_apps', (a, c, d) => d.data.apps);
  await toApps(w, device);
  if (await w.key('apps.continue').isDisabled()) await tick(w, (list ?? [{ name: 'WhatsApp' }])[0].name);
  await w.press('apps.continue');
  assert.equal(await w.screen(), 'screen-finish');
}

// From the start to a running first setup on the account screen.
export async function startSetup(w, opts = {}) {
  await toFinish(w, opts);
  await w.press('finish.submit');
  assert.equal(await w.screen(), 'screen-accounts');
}
