// Refusals in the middle of a run, as the page shows them: a step row the phone refused says what
// to do on the phone, and an install that waits for the phone's own question says what to tap,
// over whichever progress screen the run is at.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserFixture, startSetup } from './flows.mjs';

const fx = browserFixture();

const SHELL = 'Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Geliştirici seçenekleri\'nde USB hata ayıklamayla ayar ve izin verilmesini engelleyen anahtarı bulup düzelt ve telefonu yeniden başlat.';
const CONFIRM_REFUSED = 'Telefon kurulumu onaylamadı: ekranındaki soruda "Yükle"ye ("Install") dokunulmadı ya da "Hayır" dendi. Bir "Hayır"ı telefon hatırlar ve o uygulamayı bir daha sormadan reddeder: telefonda Ayarlar → Uygulamalar → İzinler → "Install via USB" bölümünde o uygulamanın reddini kaldır (bulamazsan Ayarlar\'daki arama kutusuna "Install via USB" yaz), sonra "Tekrar kontrol et"e bas ve telefonda "Yükle"ye dokun.';
const TAP = 'Telefonda \'Yükle\'ye dokun';

describe('a refused step', () => {
  test('the device-owner row the phone refused shows the sentence, without retry buttons', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    await w.emit('device-owner-step', { index: 1, status: 'running' });
    await w.emit('device-owner-step', { index: 1, status: 'error', message: SHELL });
    assert.equal(await w.screen(), 'screen-devowner');
    assert.equal(await w.page.locator('#devowner-msg').innerText(), SHELL);
    assert.equal(await w.visible('#devowner-retry'), false, 'the run waits in the phone check');
    // An error row without a sentence leaves the box as it was; a new attempt clears it.
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    assert.equal(await w.visible('#devowner-msg'), false);
    await w.emit('device-owner-step', { index: 2, status: 'error' });
    assert.equal(await w.visible('#devowner-msg'), false);
  }));

  test('the restore row the phone refused shows the sentence, in English too', () => fx.run(
    { storage: { 'tv-lang': 'en' } }, async (w) => {
      await startSetup(w);
      await w.emit('restore-step', { index: 1, status: 'running', done: 0, total: 2 });
      assert.equal(await w.visible('#restore-msg'), false);
      await w.emit('restore-step', { index: 1, status: 'error', message: CONFIRM_REFUSED });
      assert.equal(await w.screen(), 'screen-restore');
      const text = await w.page.locator('#restore-msg').innerText();
      assert.ok(text.startsWith('The phone did not confirm the install'), text);
      assert.ok(text.includes('"Install via USB"'), text);
    }));

  test('a phone\'s text in a sentence is text, not markup', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('restore-step', { index: 1, status: 'error', message: '<img id=evil src=x>' });
    assert.equal(await w.page.locator('#evil').count(), 0);
    assert.equal(await w.page.locator('#restore-msg').innerText(), '<img id=evil src=x>');
  }));
});

describe('an install waiting for the phone\'s question', () => {
  for (const [screen, lead] of [
    ['screen-accounts', null],
    ['screen-devowner', ['device-owner-step', { index: 0, status: 'running' }]],
    ['screen-restore', ['restore-step', { index: 0, status: 'running' }]],
  ]) {
    test(`says what to tap over ${screen}, until the install has its answer`, () => fx.run({}, async (w) => {
      await startSetup(w);
      if (lead) await w.emit(...lead);
      assert.equal(await w.screen(), screen);
      await w.emit('install-confirm', { phase: 'waiting', message: TAP });
      assert.equal(await w.screen(), screen, 'the line shows over the screen the run is at');
      assert.ok(await w.visible('#install-confirm-line'));
      assert.equal(await w.page.locator('#install-confirm-line').innerText(), TAP);
      // A phase the page does not know keeps the line.
      await w.emit('install-confirm', { phase: 'later', message: 'x' });
      assert.ok(await w.visible('#install-confirm-line'));
      await w.emit('install-confirm', { phase: 'done', message: '' });
      assert.equal(await w.visible('#install-confirm-line'), false);
    }));
  }

  test('in English', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await startSetup(w);
    await w.emit('install-confirm', { phase: 'waiting', message: TAP });
    assert.equal(await w.page.locator('#install-confirm-line').innerText(), 'Tap \'Install\' on the phone');
  }));

  test('a new start forgets a wait left showing', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('install-confirm', { phase: 'waiting', message: TAP });
    await w.click('#accounts-back');
    await w.settle();
    await w.press('finish.submit');
    assert.equal(await w.screen(), 'screen-accounts');
    assert.equal(await w.visible('#install-confirm-line'), false);
  }));
});
