// The phone check: on the device screen once a phone is found, and the run's `phone-check` over
// the screen the run is at, with "Tekrar kontrol et" asking again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USB_ID, browserFixture, foundHandler, startSetup, toDevice } from './flows.mjs';

const fx = browserFixture();

const SECURE_FOLDER = 'Telefonda Güvenli Klasör ("Secure Folder") var. Telefonda Ayarlar → Güvenlik ve gizlilik → Güvenli Klasör → Diğer ayarlar → Kaldır ile onu kaldır (içindeki veriler silinir).';
const XIAOMI_SETTINGS = 'Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Ayarlar → Ek ayarlar → Geliştirici seçenekleri\'nde "USB hata ayıklama (Güvenlik ayarları)" anahtarını aç ve telefonu yeniden başlat; Xiaomi bunun için Xiaomi hesabı ve SIM kart ister, o hesabı kurulum tamamlanmadan önce yeniden kaldırman gerekecek.';
const XIAOMI_CONFIRM = 'Xiaomi, bilgisayardan yapılan her kurulumu telefonda onaylatır: kurulum boyunca telefonun ekranını açık tut ve her soruda "Yükle"ye dokun. "Hayır"a dokunulursa telefon bunu hatırlar ve o uygulamanın kurulumunu bir daha sormadan reddeder.';
const HOSTILE = 'Telefonda "<img id=evil src=x>" adlı ek bir kullanıcı ya da profil var. Telefonda Ayarlar → Sistem → Birden fazla kullanıcı\'dan onu sil; yalnızca telefonun sahibi kalmalı.';

const blocked = (messages, warnings = []) => ({
  ready: false,
  blockers: messages.map((message) => ({ code: 'extraUsers', message })),
  warnings: warnings.map((message) => ({ code: 'installConfirmOnPhone', message })),
});
const items = (w, sel) => w.page.locator(`${sel} .check-item`).allInnerTexts();

describe('the device screen', () => {
  test('a found phone is checked, its blockers shown, and checked again on request', () => fx.run(
    { data: { device: { id: USB_ID, model: 'SM-G991B' }, answers: [blocked([SECURE_FOLDER, HOSTILE], [XIAOMI_CONFIRM])] },
      handlers: {
        poll_device_connection: foundHandler,
        check_phone: (a, c, d) => d.data.answers[c.n - 1] ?? { ready: true, blockers: [], warnings: [] },
      } },
    async (w) => {
      await toDevice(w);
      await w.settle();
      const [call] = await w.calls('check_phone');
      assert.deepEqual(call.args, { deviceId: USB_ID });
      assert.ok(await w.visible('#device-check'));
      assert.ok(await w.shows('#device-check', 'Kuruluma başlamadan önce telefonda şunları yap:'));
      assert.deepEqual(await items(w, '#device-check'), [SECURE_FOLDER, HOSTILE, XIAOMI_CONFIRM]);
      assert.equal(await w.page.locator('#evil').count(), 0, 'the phone\'s names are text');
      assert.ok(await w.key('device.confirm').isVisible(), 'the operator may still confirm the phone');

      await w.press('check.again');
      assert.equal(await w.count('check_phone'), 2);
      assert.ok(await w.shows('#device-check', 'Telefon kuruluma hazır.'));
      assert.deepEqual(await items(w, '#device-check'), []);
    }));

  test('a failed check says so and can be asked again', () => fx.run(
    { data: { device: { id: USB_ID } },
      handlers: { poll_device_connection: foundHandler, check_phone: (a, c) => { if (c.n === 1) throw 'kopuk'; return { ready: true, blockers: [], warnings: [] }; } } },
    async (w) => {
      await toDevice(w);
      await w.settle();
      assert.ok(await w.shows('#device-check', 'Telefon kontrol edilemedi.'));
      await w.press('check.again');
      assert.ok(await w.shows('#device-check', 'Telefon kuruluma hazır.'));
    }, [/check_phone|kopuk/]));

  test('in English, the core\'s sentences with the phone\'s names carried over', () => fx.run(
    { storage: { 'tv-lang': 'en' }, data: { device: { id: USB_ID }, answers: [blocked([SECURE_FOLDER])] },
      handlers: { poll_device_connection: foundHandler, check_phone: (a, c, d) => d.data.answers[c.n - 1] } },
    async (w) => {
      await toDevice(w);
      await w.settle();
      assert.deepEqual(await items(w, '#device-check'), [
        'The phone has a Secure Folder ("Secure Folder"). On the phone, remove it with Settings → Security and privacy → Secure Folder → More settings → Uninstall (the data in it is deleted).',
      ]);
      assert.ok(await w.shows('#device-check', 'Before the setup starts, do this on the phone:'));
      assert.ok(await w.shows('#device-check', 'Check again'));
    }));
});

describe('the run\'s phone check', () => {
  test('blocked, asked again, then ready with its warnings kept over the later screens', () => fx.run({}, async (w) => {
    await startSetup(w);
    assert.equal(await w.visible('#run-check'), false);
    await w.emit('phone-check', { phase: 'blocked', ...blocked([XIAOMI_SETTINGS], [XIAOMI_CONFIRM]) });
    assert.equal(await w.screen(), 'screen-accounts', 'the check shows over the screen the run is at');
    assert.ok(await w.visible('#run-check'));
    assert.ok(await w.shows('#run-check', 'Kurulum bekliyor.'));
    assert.deepEqual(await items(w, '#run-check'), [XIAOMI_SETTINGS, XIAOMI_CONFIRM]);
    await w.page.locator('#run-check-again').click();
    await w.settle();
    assert.equal(await w.count('recheck_phone_now'), 1);

    await w.emit('phone-check', { phase: 'ready', blockers: [], warnings: [{ code: 'installConfirmOnPhone', message: XIAOMI_CONFIRM }] });
    assert.deepEqual(await items(w, '#run-check'), [XIAOMI_CONFIRM]);
    assert.equal(await w.visible('#run-check-again'), false);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    assert.equal(await w.screen(), 'screen-devowner');
    assert.ok(await w.visible('#run-check'), 'the advice stays for the rest of the run');

    // Ready without warnings: nothing to show. A phase the page does not know changes nothing.
    await w.emit('phone-check', { phase: 'ready', blockers: [], warnings: [] });
    assert.equal(await w.visible('#run-check'), false);
    await w.emit('phone-check', { phase: 'later', blockers: [{ code: 'x', message: 'y' }], warnings: [] });
    assert.equal(await w.visible('#run-check'), false);
  }));

  test('a new start forgets the last run\'s check', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('phone-check', { phase: 'blocked', ...blocked([SECURE_FOLDER]) });
    await w.click('#accounts-back');
    await w.settle();
    assert.equal(await w.screen(), 'screen-finish');
    await w.press('finish.submit');
    assert.equal(await w.screen(), 'screen-accounts');
    assert.equal(await w.visible('#run-check'), false);
  }));

  // The core's answer stands in local storage, where the double's handler reads it after the
  // reload (a reload starts the double afresh).
  test('a page reloaded while the run waits on the phone shows the check', () => fx.run(
    { handlers: { get_provisioning_state: () => JSON.parse(localStorage.getItem('test-snapshot') ?? 'null') } },
    async (w) => {
      await startSetup(w);
      await w.page.evaluate((s) => localStorage.setItem('test-snapshot', JSON.stringify(s)), {
        running: true, serial: USB_ID, customerName: '', serverDeviceNumber: '', screen: 'accounts',
        phoneCheck: { phase: 'blocked', ...blocked([SECURE_FOLDER]) }, accountScan: null,
        deviceOwnerSteps: ['', '', '', '', ''], deviceOwnerError: null, rebootStatus: null,
        restoreSteps: ['', '', '', ''], restoreDone: null, restoreTotal: null, result: null,
      });
      await w.page.reload({ waitUntil: 'load' });
      await w.settle();
      assert.equal(await w.screen(), 'screen-accounts');
      assert.deepEqual(await items(w, '#run-check'), [SECURE_FOLDER]);
      await w.page.locator('#run-check-again').click();
      await w.settle();
      assert.equal(await w.count('recheck_phone_now'), 1);
    }));
});
