// The handover sheet: printed from the result screen in the page's language, one A4 page, the
// only thing on paper; printed again from the profile panel from the phone's record; and the
// notice when no record could be kept.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserFixture, startSetup } from './flows.mjs';

const fx = browserFixture();

const DONE = {
  restoreNotes: [{ appName: 'com.example.chat', accounts: ['ali@chat', 'veli@chat'] }],
  missingPackages: ['com.example.gone'], lockdown: { complete: true, missing: [], advice: [] },
};

// window.print() opens the window's print dialog; here it only counts.
async function countPrints(w) {
  await w.page.evaluate(() => { window.__prints = 0; window.print = () => { window.__prints += 1; }; });
}
const prints = (w) => w.page.evaluate(() => window.__prints);

async function pdfPages(w) {
  const pdf = await w.page.pdf({ format: 'A4', preferCSSPageSize: true });
  return (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) || []).length;
}

describe('handover sheet', () => {
  for (const [lang, expected] of [
    ['tr', { title: 'Tavelle — Teslim Belgesi', date: '1 Mart 2025', relogin: 'Yeniden giriş yapman gereken uygulamalar', none: 'Elle kurman gereken uygulamalar' }],
    ['en', { title: 'Tavelle — Handover sheet', date: '1 March 2025', relogin: 'Apps to sign in to again', none: 'Apps to install by hand' }],
  ]) {
    test(`the result screen prints one page (${lang})`, () => fx.run({ storage: { 'tv-lang': lang } }, async (w) => {
      await startSetup(w);
      const preview = await w.text('#finish-preview');
      await w.emit('provisioning-done', DONE);
      assert.equal(await w.screen(), 'screen-done');
      await countPrints(w);
      await w.press('sheet.print');
      assert.equal(await prints(w), 1);

      const sheet = await w.text('#handover-sheet');
      for (const part of [expected.title, expected.date, expected.relogin, expected.none,
        'com.example.chat → ali@chat, veli@chat', 'com.example.gone', preview]) {
        assert.ok(sheet.includes(part), `${part} in: ${sheet}`);
      }
      const customer = await w.text('#done-name');
      assert.ok(sheet.includes(customer), customer);
      assert.equal(await w.visible('#handover-sheet'), false, 'never shown on screen');

      await w.page.emulateMedia({ media: 'print' });
      assert.equal(await w.visible('#handover-sheet'), true);
      assert.equal(await w.visible('#screen-done'), false, 'only the sheet on paper');
      await w.shot(`handover-sheet-${lang}`);
      assert.equal(await pdfPages(w), 1, 'one page');
      await w.page.emulateMedia({ media: 'screen' });
    }));
  }

  for (const [lang, one, both] of [
    ['en', 'You can exit yourself from the computer after 1 day (and any time after).', /after 3 days .* after 1 day\.$/],
    ['tr', 'Bilgisayardan 1 gün sonra kendin çıkabilirsin (ve sonrasında istediğin an).', /^Bilgisayardan 3 gün sonra .* 1 gün sonra kendiliğinden biter\.$/],
  ]) {
    test(`one day is one day (${lang})`, () => fx.run({ storage: { 'tv-lang': lang } }, async (w) => {
      const sentence = (notice, auto) => w.page.evaluate(async ([n, a]) => (await import('./js/lock-options.js')).lockSentence(n, a), [notice, auto]);
      assert.equal(await sentence(1, 0), one);
      assert.match(await sentence(3, 1), both);
    }));
  }

  test('app and account names are text, never markup', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', { restoreNotes: [{ appName: '<img id="evil" src=x>', accounts: ['<b id="evil2">a</b>', 7] }], missingPackages: [null, '<i id="evil3">x</i>'], lockdown: { complete: true, missing: [], advice: [] } });
    await countPrints(w);
    await w.press('sheet.print');
    assert.equal(await w.page.locator('#evil, #evil2, #evil3').count(), 0);
    assert.ok((await w.text('#handover-sheet')).includes('<b id="evil2">a</b>'));
  }));

  test('the profile panel prints the remembered phone\'s last run again', () => fx.run({
    handlers: {
      load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: 'TV-0042', phoneSerial: '192.168.1.42:5555', phoneModel: 'Galaxy A52', savedAt: 1, phoneIdentity: 'R58M123ABC|SM-A525F|a52q' }),
      get_last_run_sheet: (args) => (args.phoneIdentity === 'R58M123ABC|SM-A525F|a52q' && args.customerName === 'Ayşe Yılmaz' ? {
        customerName: 'Ayşe Yılmaz', serverDeviceNumber: 'TV-0042', phoneModel: 'SM-A525F', started: '2025-02-20T09:00:00.000Z',
        releaseNoticeDays: 3, autoReleaseDays: 0, restoreNotes: [], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] },
      } : null),
    },
  }, async (w) => {
    assert.equal(await w.screen(), 'screen-profile');
    await countPrints(w);
    await w.press('sheet.reprint');
    assert.equal(await prints(w), 1);
    // Asked by the phone's identity and the customer the panel shows, never by the adb serial.
    assert.deepEqual((await w.calls('get_last_run_sheet')).map((c) => c.args),
      [{ phoneIdentity: 'R58M123ABC|SM-A525F|a52q', customerName: 'Ayşe Yılmaz', serverDeviceNumber: 'TV-0042' }]);
    const sheet = await w.text('#handover-sheet');
    for (const part of ['Ayşe Yılmaz', 'SM-A525F', '20 Şubat 2025', 'TV-0042', '23 Şubat 2025', 'Süresiz', 'Yok.']) {
      assert.ok(sheet.includes(part), `${part} in: ${sheet}`);
    }

    await w.on('get_last_run_sheet', () => null);
    await w.press('sheet.reprint');
    assert.equal(await prints(w), 1, 'nothing to print');
    assert.ok(await w.shows('screen-profile', 'Bu telefonun kayıtlı bir kurulumu yok.'));
  }));

  // A profile of an older wizard names the phone by its adb serial alone: it prints nothing rather
  // than whatever run another phone had under that serial.
  test('a profile without the phone\'s identity prints no sheet', () => fx.run({
    handlers: {
      load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: 'TV-0042', phoneSerial: '192.168.1.42:5555', phoneModel: 'Galaxy A52', savedAt: 1 }),
      get_last_run_sheet: () => ({ customerName: 'Mehmet', serverDeviceNumber: '7', phoneModel: 'X', started: '2025-02-20T09:00:00.000Z', releaseNoticeDays: 1, autoReleaseDays: 0, restoreNotes: [], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] } }),
    },
  }, async (w) => {
    await countPrints(w);
    await w.press('sheet.reprint');
    assert.equal(await w.count('get_last_run_sheet'), 0);
    assert.equal(await prints(w), 0);
    assert.ok(await w.shows('screen-profile', 'Bu telefonun kayıtlı bir kurulumu yok.'));
  }));

  test('a run that could not be recorded says so on the result screen', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('run-record-unavailable', { folder: '/x/runs', reason: 'Read-only file system' });
    await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] } });
    assert.ok(await w.visible('#done-record-notice'));
    assert.ok(await w.shows('screen-done', 'Bu kurulumun kaydı tutulamadı'));
  }));
});
