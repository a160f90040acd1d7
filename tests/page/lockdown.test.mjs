// A phone that was not read back locked down is never shown as done: the result screen names each
// missing piece with what to do and offers "Tekrar Dene", which asks the run to apply only those
// again; the sheet says so too. A refusal by the phone's maker shows no retry at all, and says
// whether every app is back.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USB_ID, browserFixture, startSetup } from './flows.mjs';

const fx = browserFixture();

// The switch in the phone check's words.
const XIAOMI = 'Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Ayarlar → Ek ayarlar → Geliştirici seçenekleri\'nde "USB hata ayıklama (Güvenlik ayarları)" anahtarını aç ve telefonu yeniden başlat; Xiaomi bunun için Xiaomi hesabı ve SIM kart ister, o hesabı kurulum tamamlanmadan önce yeniden kaldırman gerekecek.';
const ACCESSIBILITY = `Tavelle'nin erişilebilirlik hizmeti açılamadı. ${XIAOMI} Sonra "Tekrar Dene"ye bas.`;
const BATTERY = 'Telefon, Tavelle\'yi pil tasarrufunun dışında tutmadı. Telefonda Ayarlar → Uygulamalar → Tavelle → Pil bölümünden "Kısıtlama yok"u seç, sonra "Tekrar Dene"ye bas.';
const NOT_LOCKED = {
  restoreNotes: [{ appName: 'com.whatsapp', accounts: ['+90 532 000 00 00'] }],
  missingPackages: [],
  lockdown: {
    complete: false,
    missing: ['accessibilityService', 'batteryExemption'],
    advice: [{ code: 'accessibilityService', message: ACCESSIBILITY }, { code: 'batteryExemption', message: BATTERY }],
  },
};
const LOCKED = { ...NOT_LOCKED, lockdown: { complete: true, missing: [], advice: [] } };
const MAKER = 'Bu telefonun üreticisi, Tavelle\'nin bu telefonu yönetmesine izin vermiyor: kurulum bu telefonda yapılamaz, yeniden denemek de işe yaramaz. Tavelle\'yi başka bir telefonla kullan.';

describe('a phone that is not locked down', () => {
  test('names what it lacks, never shows done, and "Tekrar Dene" completes it', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', NOT_LOCKED);
    assert.equal(await w.screen(), 'screen-done');
    assert.equal(await w.visible('#done-complete'), false, 'no "Kurulum tamamlandı."');
    assert.equal(await w.visible('#done-incomplete'), true);
    const missing = await w.text('#done-missing');
    assert.ok(missing.includes('"USB hata ayıklama (Güvenlik ayarları)"'), missing);
    assert.ok(missing.includes('"Kısıtlama yok"'), missing);
    assert.ok(await w.shows('screen-done', 'WhatsApp → +90 532 000 00 00'), 'the notes stay');

    await w.press('done.reapply');
    assert.deepEqual((await w.calls('reapply_lockdown')).map((c) => c.args), [{ deviceId: USB_ID }]);
    assert.ok(await w.key('done.reapply').isDisabled(), 'one reapply at a time');
    // The run's result comes again, locked down now.
    await w.emit('provisioning-done', LOCKED);
    assert.equal(await w.visible('#done-complete'), true);
    assert.equal(await w.visible('#done-incomplete'), false);
    assert.equal(await w.visible('#done-missing'), false);
    assert.equal(await w.visible('#done-reapply'), false);
  }));

  test('each thing lacking is an item of its own, and "Tekrar Dene" is the way on, not "Kapat"', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', NOT_LOCKED);
    const items = await w.page.locator('#done-missing li').allInnerTexts();
    assert.equal(items.length, 2, items.join(' | '));
    assert.ok(items[0].includes('"USB hata ayıklama (Güvenlik ayarları)"'));
    assert.ok(items[1].includes('"Kısıtlama yok"'));
    const primary = async (id) => w.page.locator(id).evaluate((el) => el.classList.contains('btn-primary'));
    assert.equal(await primary('#done-reapply'), true);
    assert.equal(await primary('#done-close'), false);
    await w.emit('provisioning-done', LOCKED);
    assert.equal(await primary('#done-close'), true, 'once locked down, "Kapat" is the way on again');
  }));

  test('in English, with the maker\'s switch in its own words', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', NOT_LOCKED);
    const missing = await w.text('#done-missing');
    assert.ok(missing.includes('Tavelle\'s accessibility service could not be turned on. The phone does not allow settings and permissions from the computer. '
      + 'On the phone, turn on "USB debugging (Security settings)" under Settings → Additional settings → Developer options and restart the phone; '
      + 'Xiaomi asks for a Xiaomi account and a SIM card for this, and that account must be removed again before the setup finishes. Then press "Try Again".'), missing);
    assert.ok(await w.shows('screen-done', 'The phone is not locked down yet.'));
  }));

  test('a reapply nobody waits for says why, and the button comes back', () => fx.run({
    handlers: { reapply_lockdown: () => { throw 'Bu telefonda tamamlanmayı bekleyen bir kurulum yok: kurulum durmuş ya da sihirbaz yeniden açılmış. Telefonu yeniden bağlayıp kurulumu yeniden başlat.'; } },
  }, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', NOT_LOCKED);
    await w.press('done.reapply');
    assert.ok((await w.text('#done-reapply-status')).startsWith('Bu telefonda tamamlanmayı bekleyen bir kurulum yok'));
    assert.equal(await w.key('done.reapply').isDisabled(), false);
  }));

  test('a result without a readable lockdown is not done either', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: 'yes' });
    assert.equal(await w.visible('#done-complete'), false);
    assert.equal(await w.visible('#done-reapply'), true);
  }));

  test('the handover sheet says the phone is not locked down, with what to do', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', NOT_LOCKED);
    await w.page.evaluate(() => { window.print = () => {}; });
    await w.press('sheet.print');
    const sheet = await w.text('#handover-sheet');
    assert.ok(sheet.includes('Bu telefon henüz tam kilitli değil'), sheet);
    assert.ok(sheet.includes('"Kısıtlama yok"'), sheet);
  }));
});

describe('the maker refuses the device owner', () => {
  test('no retry button, what happened, and that every app is back', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 2, status: 'error' });
    await w.emit('device-owner-error', {
      message: MAKER, canRetryReboot: false, canRetry: false,
      restoreNotes: [{ appName: 'com.whatsapp', accounts: ['+90 532 000 00 00'] }], missingPackages: [],
    });
    assert.equal(await w.screen(), 'screen-devowner');
    assert.equal(await w.visible('#devowner-retry'), false);
    assert.equal(await w.visible('#devowner-reboot-retry'), false);
    const box = await w.text('#devowner-msg');
    assert.ok(box.startsWith(MAKER), box);
    assert.ok(box.includes('Kaldırılan her uygulama telefona geri yüklendi.'), box);
    assert.ok(box.includes('WhatsApp → +90 532 000 00 00'), box);
    const guard = (await w.calls('set_provisioning_active')).at(-1);
    assert.deepEqual(guard.args, { active: false }, 'the window may close: the run has ended');
  }));

  test('the apps that are not back are named', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-error', {
      message: MAKER, canRetryReboot: false, canRetry: false, restoreNotes: [], missingPackages: ['com.whatsapp', '<b id="evil">x</b>'],
    });
    const box = await w.text('#devowner-msg');
    assert.ok(box.includes('Şu uygulamalar telefona geri yüklenemedi'), box);
    assert.ok(box.includes('WhatsApp'), box);
    assert.ok(!box.includes('Kaldırılan her uygulama'), box);
    assert.equal(await w.page.locator('#evil').count(), 0);
  }));

  test('any other refusal keeps its "Tekrar Dene"', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-error', { message: 'Kurulum tamamlanamadı.', canRetryReboot: false, canRetry: true });
    assert.equal(await w.visible('#devowner-retry'), true);
  }));
});
