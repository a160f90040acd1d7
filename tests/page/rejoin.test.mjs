// A page that starts while a run is under way or has just finished: the window reloads its page
// when the web process ends, and a language change on the result screen reloads it too. The page
// asks the core where the run stands and shows that screen as it stands, with the close guard the
// screen needs. The core's answer stands in local storage here, where the double's handler reads
// it after the reload (a reload starts the double afresh).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { WIFI_ID, browserFixture, startSetup } from './flows.mjs';

const fx = browserFixture();

const SNAPSHOT = {
  running: true, serial: WIFI_ID, customerName: 'Ayşe Yılmaz', serverDeviceNumber: '42', screen: 'accounts',
  accountScan: null, deviceOwnerSteps: ['', '', '', '', ''], deviceOwnerError: null, rebootStatus: null,
  restoreSteps: ['', '', '', ''], restoreDone: null, restoreTotal: null, result: null,
};
// The double's answer: the snapshot in local storage (none on the first load), or held.
const fromStorage = (a, c, d) => (localStorage.getItem('test-hold') ? d.HOLD : JSON.parse(localStorage.getItem('test-snapshot') ?? 'null'));
const OPTS = { handlers: { get_provisioning_state: fromStorage } };

async function reloadWith(w, snapshot) {
  await w.page.evaluate((s) => localStorage.setItem('test-snapshot', JSON.stringify(s)), { ...SNAPSHOT, ...snapshot });
  await w.page.reload({ waitUntil: 'load' });
  await w.settle();
}

const lastFlag = async (w) => (await w.calls('set_provisioning_active')).map((c) => c.args.active).at(-1);

describe('a page reloaded during a run', () => {
  const cases = [
    {
      name: 'in the account wait',
      snapshot: { screen: 'accounts', accountScan: { phase: 'ready', message: 'Telefon hazır.', accounts: [{ label: 'ayse@gmail.com', status: 'done' }] } },
      screen: 'screen-accounts', guard: false, shows: ['Telefon hazır.', 'ayse@gmail.com'],
      then: async (w) => {
        await w.press('accounts.continue');
        assert.equal(await w.count('resume_provisioning_after_accounts'), 1, '"Devam Et" reaches the run');
        await w.emit('device-owner-step', { index: 0, status: 'running' });
        assert.equal(await w.screen(), 'screen-devowner', 'the run\'s later events are followed');
        assert.equal(await lastFlag(w), true);
      },
    },
    {
      name: 'among the device-owner rows',
      snapshot: { screen: 'devowner', deviceOwnerSteps: ['done', 'error', '', '', ''], deviceOwnerError: { message: 'Birinci.\nİkinci.', canRetryReboot: true } },
      screen: 'screen-devowner', guard: true, shows: ['Tamamlandı', 'Birinci.'],
      then: async (w) => {
        assert.ok(await w.key('devowner.retry').isVisible());
        assert.ok(await w.key('devowner.rebootRetry').isVisible());
        await w.press('devowner.rebootRetry');
        assert.equal(await w.count('retry_device_owner_with_reboot'), 1, 'the retry choice reaches the run');
      },
    },
    {
      name: 'during a reboot over Wi-Fi that came back under another serial',
      snapshot: { screen: 'devowner', serial: '192.168.1.42:41777', rebootStatus: { phase: 'waitingBoot', secondsLeft: null, serial: '192.168.1.42:41777' } },
      screen: 'screen-devowner', guard: true, shows: ['Telefon açılıyor'],
      then: async (w) => {
        await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] } });
        const [saved] = await w.calls('save_profile');
        assert.equal(saved.args.profile.phoneSerial, '192.168.1.42:41777');
        assert.equal(saved.args.profile.customerName, 'Ayşe Yılmaz');
        // Who the phone said it was when confirmed outlives the reload and the new address.
        assert.equal(saved.args.profile.phoneIdentity, 'id:' + WIFI_ID);
      },
    },
    {
      name: 'while an install waits for the phone\'s question',
      snapshot: { screen: 'devowner', deviceOwnerSteps: ['running', '', '', '', ''], installConfirm: { phase: 'waiting', message: "Telefonda 'Yükle'ye dokun" } },
      screen: 'screen-devowner', guard: true, shows: [],
      then: async (w) => {
        assert.ok(await w.visible('#install-confirm-line'), 'what to tap on the phone shows again');
        assert.equal(await w.page.locator('#install-confirm-line').innerText(), "Telefonda 'Yükle'ye dokun");
        await w.emit('install-confirm', { phase: 'done', message: '' });
        assert.equal(await w.visible('#install-confirm-line'), false, 'gone once the install has its answer');
      },
    },
    {
      name: 'in the restore',
      snapshot: { screen: 'restore', deviceOwnerSteps: ['done', 'done', 'done', 'done', 'done'], restoreSteps: ['done', 'running', '', ''], restoreDone: 23, restoreTotal: 40 },
      screen: 'screen-restore', guard: true, shows: ['%58 · 23/40'],
    },
    {
      name: 'on the result screen',
      snapshot: { running: false, screen: 'done', result: { restoreNotes: [{ appName: 'com.whatsapp', accounts: ['ayse@gmail.com'] }], missingPackages: ['com.example.gone'], lockdown: { complete: true, missing: [], advice: [] } } },
      screen: 'screen-done', guard: false, shows: ['Ayşe Yılmaz', 'com.whatsapp → ayse@gmail.com', 'com.example.gone'],
      then: async (w) => assert.equal(await w.count('save_profile'), 0, 'a result shown again remembers nothing'),
    },
  ];
  for (const c of cases) {
    test(c.name, () => fx.run(OPTS, async (w) => {
      await startSetup(w, { device: { id: WIFI_ID, model: 'A52' } });
      await reloadWith(w, c.snapshot);
      assert.equal(await w.screen(), c.screen);
      for (const text of c.shows) assert.ok(await w.shows(c.screen, text), `shows ${text}`);
      assert.equal(await lastFlag(w), c.guard, 'the close guard as the screen needs');
      assert.equal(await w.count('get_provisioning_state'), 1, 'asked once');
      if (c.then) await c.then(w);
    }));
  }

  test('a run that ended without a result, or none at all: a fresh start', () => fx.run(OPTS, async (w) => {
    for (const snapshot of [{ running: false, screen: 'devowner', rebootStatus: { phase: 'timedOut', secondsLeft: null } }, { running: false, screen: null }]) {
      await reloadWith(w, snapshot);
      assert.equal(await w.screen(), 'screen-prepare');
      assert.deepEqual((await w.calls('set_provisioning_active')).map((c) => c.args.active), [false]);
    }
  }));

  test('events that come while the page asks are followed once it has shown the run', () => fx.run(OPTS, async (w) => {
    await w.page.evaluate(() => localStorage.setItem('test-hold', '1'));
    await w.page.reload({ waitUntil: 'load' });
    await w.settle();
    await w.emit('device-owner-step', { index: 1, status: 'done' });
    const [held] = await w.held('get_provisioning_state');
    await w.answer(held.id, { ...SNAPSHOT, screen: 'devowner', deviceOwnerSteps: ['done', '', '', '', ''] });
    assert.equal(await w.screen(), 'screen-devowner');
    const text = await w.page.locator('#devowner-tasks').innerText();
    assert.equal((text.match(/Tamamlandı/g) || []).length, 2, 'the row done while asking shows done');
  }));
});

describe('the result across a language change', () => {
  for (const [from, to, title] of [['tr', 'en', 'English'], ['en', 'tr', 'Türkçe']]) {
    test(`${from} → ${to}: the apps to sign in again and to install by hand stay`, () => fx.run({ ...OPTS, storage: { 'tv-lang': from } }, async (w) => {
      await startSetup(w);
      const result = { restoreNotes: [{ appName: 'com.whatsapp', accounts: ['ayse@gmail.com'] }], missingPackages: ['com.example.gone'], lockdown: { complete: true, missing: [], advice: [] } };
      await w.emit('provisioning-done', result);
      assert.equal(await w.screen(), 'screen-done');
      await w.page.evaluate((s) => localStorage.setItem('test-snapshot', JSON.stringify(s)), { ...SNAPSHOT, running: false, screen: 'done', result });
      await w.press('tool.settings');
      await Promise.all([w.page.waitForEvent('load'), w.page.getByRole('button', { name: title }).click()]);
      await w.settle();
      assert.equal(await w.page.evaluate(() => window.TVI18n.lang), to);
      assert.equal(await w.screen(), 'screen-done');
      assert.ok(await w.shows('screen-done', 'com.whatsapp → ayse@gmail.com'));
      assert.ok(await w.shows('screen-done', 'com.example.gone'));
      assert.equal(await lastFlag(w), false);
    }));
  }
});

// The window's script after its web process ended, as the shell writes it (page_recovery.cpp).
const reopened = (count, repeated) => `window.__TAVELLE_REOPENED__ = Object.freeze({ count: ${count}, repeated: ${repeated} });`;

describe('a page reopened after its web process ended', () => {
  test('on the device screen: back on it, searching, with one line saying so', () => fx.run(OPTS, async (w) => {
    await w.press('prepare.continue');
    assert.equal(await w.screen(), 'screen-device');
    await w.page.addInitScript(reopened(1, false));
    await w.page.reload({ waitUntil: 'load' });
    await w.settle();
    assert.equal(await w.screen(), 'screen-device');
    assert.ok(await w.count('poll_device_connection') >= 1, 'the search runs again');
    const note = w.page.locator('#reopen-note');
    assert.ok(await note.isVisible());
    assert.match(await note.innerText(), /yeniden açıldı; kaldığın yerden/);
    await w.shot('reopened-device-tr');
  }));

  test('a reload that is no reopening (a language change) shows no line and starts afresh', () => fx.run(OPTS, async (w) => {
    await w.press('prepare.continue');
    await w.page.addInitScript(reopened(1, false));
    await w.page.reload({ waitUntil: 'load' });
    await w.settle();
    await w.page.reload({ waitUntil: 'load' }); // the same script, the same reopening: once only
    await w.settle();
    assert.equal(await w.screen(), 'screen-prepare');
    assert.equal(await w.page.locator('#reopen-note').isVisible(), false);
  }));

  test('during a run: the run is rejoined, not the screen before it', () => fx.run(OPTS, async (w) => {
    await startSetup(w, { device: { id: WIFI_ID, model: 'A52' } });
    await w.page.evaluate((s) => localStorage.setItem('test-snapshot', JSON.stringify(s)), { ...SNAPSHOT, screen: 'devowner', deviceOwnerSteps: ['done', 'running', '', '', ''] });
    await w.page.addInitScript(reopened(2, false));
    await w.page.reload({ waitUntil: 'load' });
    await w.settle();
    assert.equal(await w.screen(), 'screen-devowner');
    assert.equal(await lastFlag(w), true, 'the close guard holds again');
    assert.ok(await w.page.locator('#reopen-note').isVisible());
  }));

  for (const [lang, theme] of [['tr', 'light'], ['en', 'dark'], ['tr', 'dark'], ['en', 'light']]) {
    test(`repeated crashes say what to try (${lang}, ${theme})`, () => fx.run({ ...OPTS, storage: { 'tv-lang': lang, 'tv-theme': theme } }, async (w) => {
      await w.page.addInitScript(reopened(3, true));
      await w.page.reload({ waitUntil: 'load' });
      await w.settle();
      const text = await w.page.locator('#reopen-note').innerText();
      assert.match(text, lang === 'tr' ? /ekran kartı sürücüsünü güncelle/ : /update its graphics driver/);
      await w.shot(`reopened-repeated-${lang}-${theme}`);
    }));
  }
});
