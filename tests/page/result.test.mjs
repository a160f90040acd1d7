// The result screen and its handover sheet are the run's own, whatever happened to the page: a
// page reloaded at any screen of a run, or switched to another language on the result, prints the
// sheet a page that was never reloaded prints (dates, texts, app names), and the print button
// always prints or says why it cannot.
//
// The core stands in local storage here: its state answer is made from what the page sent with
// start_provisioning and from the app list the core gave, the way the core keeps a run, and is
// replayed through the events the test sends (a reload starts the bridge double afresh).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USB_ID, browserFixture, tick, toApps } from './flows.mjs';

const fx = browserFixture();

const LIST = [
  { pkg: 'com.whatsapp', name: 'WhatsApp', known: true, icon: null },
  { pkg: 'tr.gov.eba', name: 'EBA <b id="evil">', known: false, icon: null },
  { pkg: 'com.bare', name: 'com.bare', known: false, icon: null },
  // Not kept, but removed for its account and put back: the notes name it too.
  { pkg: 'com.example.chat', name: 'Sohbet', known: false, icon: null, skip: true },
];

// The run, event by event, as the page sees it; `stage` names the screens a page may be reloaded at.
const EVENTS = [
  { stage: 'the accounts wait', event: 'account-scan-update', payload: { phase: 'waitingManual', message: 'Yukarıda gördüğün hesabı telefonda açıp "Hesabı kaldır"a dokun, sonra aşağıdaki "Şimdi kontrol et"e bas.', accounts: [{ label: 'ayse@gmail.com  (Google)', status: 'inProgress' }] } },
  { stage: 'ready', event: 'account-scan-update', payload: { phase: 'ready', message: 'Telefon hazır.', accounts: [] } },
  ...[0, 1, 2, 3, 4].flatMap((index) => [
    { stage: `device-owner step ${index}`, event: 'device-owner-step', payload: { index, status: 'running' } },
    { event: 'device-owner-step', payload: { index, status: 'done' } },
  ]),
  { stage: 'the restore', event: 'restore-step', payload: { index: 1, status: 'running', done: 1, total: 3 } },
  { event: 'restore-step', payload: { index: 3, status: 'done' } },
  { stage: 'the result', event: 'provisioning-done', payload: { restoreNotes: [{ appName: 'com.whatsapp', accounts: ['+90 532 000 00 00'] }, { appName: 'com.example.chat', accounts: ['ali@chat'] }], missingPackages: ['tr.gov.eba', 'com.bare'], lockdown: { complete: true, missing: [], advice: [] } } },
];

// What the core's state answer says after `events`, for the run started with `start` (the call).
function snapshotAfter(start, events) {
  const a = start.args;
  const labels = {};
  for (const app of LIST) if (app.name !== app.pkg) labels[app.pkg] = app.name;
  const snap = {
    running: true, serial: a.deviceId, customerName: a.customerName, serverDeviceNumber: a.serverDeviceNumber,
    started: new Date(start.t).toISOString(), releaseNoticeDays: a.releaseNoticeDays, autoReleaseDays: a.autoReleaseDays,
    appLabels: labels, screen: 'accounts', accountScan: null, deviceOwnerSteps: ['', '', '', '', ''], deviceOwnerError: null,
    rebootStatus: null, restoreSteps: ['', '', '', ''], restoreDone: null, restoreTotal: null, result: null,
  };
  for (const { event, payload } of events) {
    if (event === 'account-scan-update') Object.assign(snap, { screen: 'accounts', accountScan: payload });
    if (event === 'device-owner-step') { snap.screen = 'devowner'; snap.deviceOwnerSteps[payload.index] = payload.status; }
    if (event === 'restore-step') {
      snap.screen = 'restore';
      snap.restoreSteps[payload.index] = payload.status;
      if (payload.total) Object.assign(snap, { restoreDone: payload.done, restoreTotal: payload.total });
    }
    if (event === 'provisioning-done') Object.assign(snap, { screen: 'done', running: false, result: payload });
  }
  return snap;
}

const fromStorage = () => JSON.parse(localStorage.getItem('test-snapshot') ?? 'null') ?? {
  running: false, serial: '', customerName: '', serverDeviceNumber: '', screen: null, result: null,
};

async function setCore(w, snap) {
  await w.page.evaluate((s) => localStorage.setItem('test-snapshot', JSON.stringify(s)), snap);
}

async function countPrints(w) {
  await w.page.evaluate(() => { window.__prints = 0; window.print = () => { window.__prints += 1; }; });
}
const prints = (w) => w.page.evaluate(() => window.__prints);

// A first setup of three apps with an earliest exit after 3 days and an automatic end after 7.
async function start(w) {
  await w.setData('apps', LIST);
  await w.on('list_apps', (a, c, d) => d.data.apps);
  await toApps(w, { id: USB_ID, model: 'Galaxy A52' });
  for (const app of LIST) if (!app.skip) await tick(w, app.name);
  await w.press('apps.continue');
  await w.page.locator('#customer-name').fill('Ayşe Yılmaz');
  await w.page.locator('#customer-support').fill('TV-0042');
  await w.page.locator('#q1').fill('3');
  await w.page.locator('#q2-unlimited').uncheck();
  await w.page.locator('#q2').fill('7');
  await w.press('finish.submit');
  const [call] = await w.calls('start_provisioning');
  assert.equal(call.args.releaseNoticeDays, 3);
  assert.equal(call.args.autoReleaseDays, 7);
  return call;
}

// Plays the events from `from` on, keeping the core's answer in step; returns the sheet printed.
async function playAndPrint(w, call, from) {
  for (let i = from; i < EVENTS.length; i++) {
    await setCore(w, snapshotAfter(call, EVENTS.slice(0, i + 1)));
    await w.emit(EVENTS[i].event, EVENTS[i].payload);
  }
  assert.equal(await w.screen(), 'screen-done');
  return printed(w);
}

async function printed(w) {
  await countPrints(w);
  await w.press('sheet.print');
  assert.equal(await prints(w), 1, 'the print dialog opened');
  return { sheet: await w.text('#handover-sheet'), notes: await w.text('#done-notes') };
}

async function reload(w) {
  await w.page.reload({ waitUntil: 'load' });
  await w.settle();
}

const OPTS = { handlers: { get_provisioning_state: fromStorage } };

describe('the sheet is the run\'s, whatever happened to the page', () => {
  let baseline;
  test('a run with no reload', () => fx.run(OPTS, async (w) => {
    const call = await start(w);
    baseline = await playAndPrint(w, call, 0);
    for (const part of ['Ayşe Yılmaz', 'Galaxy A52', 'TV-0042', '1 Mart 2025', '4 Mart 2025', '8 Mart 2025',
      'Bilgisayardan 3 gün sonra', '7 gün sonra kendiliğinden biter', 'WhatsApp → +90 532 000 00 00', 'Sohbet → ali@chat',
      'EBA <b id="evil"> (tr.gov.eba)', 'com.bare']) {
      assert.ok(baseline.sheet.includes(part), `${part} in: ${baseline.sheet}`);
    }
    assert.ok(!baseline.sheet.includes('Süresiz'), baseline.sheet);
    assert.ok(baseline.notes.includes('WhatsApp → +90 532 000 00 00'), baseline.notes);
    assert.equal(await w.page.locator('#evil').count(), 0, 'a label is text, never markup');
    await w.shot('result-tr-light');
  }));

  const stages = EVENTS.map((e, i) => [e.stage, i]).filter(([stage]) => stage);
  for (const [stage, index] of stages) {
    test(`reloaded at ${stage}`, () => fx.run(OPTS, async (w) => {
      const call = await start(w);
      for (let i = 0; i <= index; i++) await w.emit(EVENTS[i].event, EVENTS[i].payload);
      await setCore(w, snapshotAfter(call, EVENTS.slice(0, index + 1)));
      await reload(w);
      assert.equal(await w.page.locator('#q1').inputValue(), '1', 'the finish form is back at its defaults');
      const after = await playAndPrint(w, call, index + 1);
      assert.deepEqual(after, baseline);
    }));
  }

  test('reloaded twice, then the language switched back and forth on the result', () => fx.run(OPTS, async (w) => {
    const call = await start(w);
    await setCore(w, snapshotAfter(call, EVENTS));
    await reload(w);
    await reload(w);
    for (const title of ['English', 'Türkçe']) {
      await w.press('tool.settings');
      await Promise.all([w.page.waitForEvent('load'), w.page.getByRole('button', { name: title }).click()]);
      await w.settle();
      assert.equal(await w.screen(), 'screen-done');
    }
    assert.deepEqual(await printed(w), baseline);
  }));
});

describe('the sheet in English, with and without a language switch', () => {
  let english;
  test('a run started in English', () => fx.run({ ...OPTS, storage: { 'tv-lang': 'en', 'tv-theme': 'dark' } }, async (w) => {
    const call = await start(w);
    english = await playAndPrint(w, call, 0);
    await w.shot('result-en-dark');
    for (const part of ['1 March 2025', '4 March 2025', '8 March 2025', 'after 3 days', 'after 7 days', 'WhatsApp → +90 532 000 00 00']) {
      assert.ok(english.sheet.includes(part), `${part} in: ${english.sheet}`);
    }
  }));

  test('a run started in Turkish, switched to English on the result', () => fx.run(OPTS, async (w) => {
    const call = await start(w);
    await playAndPrint(w, call, 0);
    await w.press('tool.settings');
    await Promise.all([w.page.waitForEvent('load'), w.page.getByRole('button', { name: 'English' }).click()]);
    await w.settle();
    assert.equal(await w.screen(), 'screen-done');
    assert.deepEqual(await printed(w), english);
  }));
});

describe('the print button', () => {
  test('a result shown with no result held asks the core, then the record, and prints what they have', () => fx.run({
    handlers: {
      get_dev_flags: () => ({ devScreenJump: true }),
      get_provisioning_state: (a, c) => (c.n === 1 ? { running: false, screen: null, result: null } : {
        running: false, serial: 'R1', customerName: 'Ali', serverDeviceNumber: '7', started: '2025-02-10T08:00:00.000Z',
        releaseNoticeDays: 2, autoReleaseDays: 0, appLabels: { 'com.whatsapp': 'WhatsApp' }, screen: 'done',
        result: { restoreNotes: [{ appName: 'com.whatsapp', accounts: ['a'] }], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] } },
      }),
    },
  }, async (w) => {
    await w.click('[data-jump="done"]');
    const sheet = (await printed(w)).sheet;
    for (const part of ['Ali', '10 Şubat 2025', '12 Şubat 2025', 'Süresiz', 'WhatsApp → a']) assert.ok(sheet.includes(part), `${part} in: ${sheet}`);
    assert.ok(await w.shows('screen-done', 'WhatsApp → a'), 'the screen shows the result it printed');
  }));

  for (const [lang, theme, why] of [['tr', 'light', 'Teslim belgesi hazırlanamadı'], ['en', 'dark', 'The handover sheet could not be made']]) {
    test(`with nothing to print it says why (${lang}, ${theme})`, () => fx.run({
      storage: { 'tv-lang': lang, 'tv-theme': theme },
      handlers: { get_dev_flags: () => ({ devScreenJump: true }), get_last_run_sheet: () => null },
    }, async (w) => {
      await w.click('[data-jump="done"]');
      await countPrints(w);
      await w.press('sheet.print');
      assert.equal(await prints(w), 0);
      assert.ok(await w.shows('screen-done', why));
      assert.equal(await w.count('get_provisioning_state'), 2, 'the core was asked again');
      await w.shot(`result-cannot-print-${lang}-${theme}`);
    }));
  }
});
