// What the clearance will clear, told before the start, and what it cleared, told after: the
// finish screen names the kept apps whose data goes (from the phone check's willClear) and waits
// for the operator's tick; the result screen says "Verilerin silinmiyor" only after a run that
// cleared no app's data.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserFixture, startSetup, toFinish } from './flows.mjs';

const fx = browserFixture();

const LIST = [
  { pkg: 'com.whatsapp', name: 'WhatsApp', known: true, icon: null },
  { pkg: 'org.example.notes', name: 'Notlarım', known: false, icon: null },
];
// The double's handlers run in the page: what the check answers comes through its data.
const CHECK = { check_phone: (a, c, d) => (d.data.unknown ? { ready: true, blockers: [], warnings: [] } : { ready: true, blockers: [], warnings: [], willClear: d.data.willClear }) };
const checkWith = (willClear) => ({ handlers: CHECK, data: willClear === undefined ? { unknown: true } : { willClear } });
const LOCKED = { complete: true, missing: [], advice: [] };

describe('the finish screen before the first change', () => {
  test('a kept app with an account: one sentence, and the start waits for the tick', () => fx.run({ ...checkWith([{ pkg: 'com.whatsapp', name: 'WhatsApp' }, { pkg: 'org.example.notes', name: 'org.example.notes' }]) }, async (w) => {
    await toFinish(w, { list: LIST });
    assert.ok(await w.visible('#finish-clear'));
    const items = await w.page.locator('#finish-clear-list li').allInnerTexts();
    assert.deepEqual(items, ['WhatsApp: sohbetler ve hesap silinecek; müşteri önce yedeklemeli'], 'only the kept app, by the list\'s name');
    await w.shot('finish-clear-tr-light');
    await w.press('finish.submit');
    assert.equal(await w.count('start_provisioning'), 0, 'no start without the tick');
    assert.ok(await w.visible('#finish-clear-need'));
    await w.click('#finish-clear-ok');
    assert.equal(await w.visible('#finish-clear-need'), false);
    await w.press('finish.submit');
    assert.equal(await w.count('start_provisioning'), 1);
  }));

  test('a kept app by its label, another app\'s data as its own sentence', () => fx.run({ ...checkWith([{ pkg: 'org.example.notes', name: 'org.example.notes' }]) }, async (w) => {
    await toFinish(w, { list: [LIST[1]] });
    assert.deepEqual(await w.page.locator('#finish-clear-list li').allInnerTexts(), ['Notlarım: veriler ve hesap silinecek; müşteri önce yedeklemeli']);
  }));

  test('nothing to clear: no box, the start goes at once', () => fx.run({ ...checkWith([]) }, async (w) => {
    await toFinish(w, { list: LIST });
    assert.equal(await w.visible('#finish-clear'), false);
    await w.press('finish.submit');
    assert.equal(await w.count('start_provisioning'), 1);
  }));

  test('accounts that could not be read: said so, never "nothing"', () => fx.run({ ...checkWith(undefined) }, async (w) => {
    await toFinish(w, { list: LIST });
    assert.ok(await w.shows('#finish-clear', 'hesapları okunamadı'));
    assert.equal(await w.visible('#finish-clear-ok'), false);
    await w.press('finish.submit');
    assert.equal(await w.count('start_provisioning'), 1);
  }));

  for (const [lang, theme] of [['en', 'dark'], ['tr', 'dark'], ['en', 'light']]) {
    test(`the sentence in ${lang}, ${theme}`, () => fx.run({ storage: { 'tv-lang': lang, 'tv-theme': theme }, ...checkWith([{ pkg: 'com.whatsapp', name: 'WhatsApp' }]) }, async (w) => {
      await toFinish(w, { list: LIST });
      const [item] = await w.page.locator('#finish-clear-list li').allInnerTexts();
      assert.equal(item, lang === 'en' ? 'WhatsApp: chats and account will be deleted; the customer should back up first' : 'WhatsApp: sohbetler ve hesap silinecek; müşteri önce yedeklemeli');
      await w.page.locator('#finish-clear').scrollIntoViewIfNeeded();
      await w.shot(`finish-clear-${lang}-${theme}`);
    }));
  }
});

describe('the result screen\'s word on data', () => {
  const cases = [
    { name: 'a run that cleared nothing', cleared: [], tr3: true, line: null },
    { name: 'a run that cleared WhatsApp', cleared: ['com.whatsapp'], tr3: false, line: 'Şu uygulamaların verileri silindi: WhatsApp.' },
    { name: 'a result that does not say', cleared: undefined, tr3: false, line: null },
  ];
  for (const c of cases) {
    test(c.name, () => fx.run({}, async (w) => {
      await startSetup(w, { list: LIST });
      await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: LOCKED, ...(c.cleared ? { clearedApps: c.cleared } : {}) });
      assert.equal(await w.screen(), 'screen-done');
      assert.equal(await w.visible('#done-tr3'), c.tr3);
      assert.equal(await w.shows('screen-done', 'Verilerin'), c.tr3, '"Verilerin silinmiyor" only when nothing was cleared');
      assert.equal(await w.visible('#done-tr3-cleared'), Boolean(c.line));
      if (c.line) assert.ok(await w.shows('screen-done', c.line));
      if (c.line) {
        await w.page.locator('#done-tr3-cleared').scrollIntoViewIfNeeded();
        await w.shot('done-cleared-tr-light');
      }
    }));
  }
});

describe('the accounts removed by hand', () => {
  for (const [lang, title, sheetTitle] of [
    ['tr', 'Elle kaldırdığın şu hesaplara müşteri yeniden giriş yapmalı:', 'Yeniden giriş yapılacak hesaplar (elle kaldırıldı)'],
    ['en', 'The customer signs in again to these accounts you removed by hand:', 'Accounts to sign in to again (removed by hand)'],
  ]) {
    test(`are named on the result screen and the sheet (${lang})`, () => fx.run({ storage: { 'tv-lang': lang, 'tv-theme': lang === 'en' ? 'dark' : 'light' } }, async (w) => {
      await startSetup(w, { list: LIST });
      await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: LOCKED, clearedApps: ['com.whatsapp'], signInAgain: ['ayse@gmail.com  (Google)', 5, 'ayse@samsung  (Samsung)'] });
      assert.ok(await w.shows('screen-done', title));
      assert.ok(await w.shows('screen-done', 'ayse@gmail.com  (Google)'));
      assert.ok(await w.shows('screen-done', 'ayse@samsung  (Samsung)'));
      await w.page.locator('#done-notes').scrollIntoViewIfNeeded();
      await w.shot(`done-signin-again-${lang}`);
      await w.page.evaluate(() => { window.print = () => {}; });
      await w.press('sheet.print');
      const sheet = await w.page.locator('#handover-sheet').innerText();
      assert.match(sheet, new RegExp(sheetTitle.replace(/[()]/g, '\\$&')));
      assert.match(sheet, /ayse@gmail\.com {2}\(Google\)/);
      assert.doesNotMatch(sheet, /\b5\b.*\n.*ayse@samsung/, 'a value that is no text is left out');
    }));
  }

  test('none removed by hand: no such title, and the sheet has no such section', () => fx.run({}, async (w) => {
    await startSetup(w, { list: LIST });
    await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: LOCKED, clearedApps: [], signInAgain: [] });
    assert.equal(await w.shows('screen-done', 'Elle kaldırdığın'), false);
    await w.page.evaluate(() => { window.print = () => {}; });
    await w.press('sheet.print');
    assert.doesNotMatch(await w.page.locator('#handover-sheet').innerText(), /elle kaldırıldı/);
  }));
});
