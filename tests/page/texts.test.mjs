// The core's texts on the page: an English page renders each Turkish text in English with its
// variable parts carried over (themselves rendered when they are core texts); adb's own words stay
// as they came; a Turkish page renders the window's English rejections in Turkish.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserFixture, startSetup, toDevice } from './flows.mjs';

const fx = browserFixture();
const core = (w, text) => w.page.evaluate((t) => window.TVI18n.core(t), text);

describe('core texts', () => {
  test('English page: texts, variable parts and nested texts', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    const cases = [
      ['İşlem iptal edildi.', 'The operation was cancelled.'],
      ['Beklenmeyen hata: boom', 'Unexpected error: boom'],
      ['Komut zaman aşımı (45s)', 'The command timed out (45s)'],
      ['Kablosuz mod açılamadı: error: closed', 'Wireless mode could not be turned on: error: closed'],
      ['Beklenmeyen hata: adb başlatılamadı: No such file or directory', 'Unexpected error: adb could not be started: No such file or directory'],
      ['[adb çıktı vermeden başarısız oldu, çıkış kodu: bilinmiyor - muhtemelen USB/kablosuz bağlantı aktarım sırasında koptu]',
        '[adb failed without output, exit code: unknown - the USB/wireless connection probably dropped during the transfer]'],
      ['Bağlanılamadı. Telefonun ve bilgisayarın AYNI Wi-Fi ağında olduğundan ve telefonda "Kablosuz hata ayıklama"nın AÇIK olduğundan emin ol. Ne yazdığın adres (192.168.1.42:5555) ne de ağda bulunan adres yanıt verdi.',
        'Could not connect. Make sure the phone and the computer are on the SAME Wi-Fi network and that "Wireless debugging" is ON on the phone. Neither the address you typed (192.168.1.42:5555) nor the address found on the network answered.'],
      ['Bu telefon kilitlenemedi: sihirbazların ortak kilit klasörü (/run/lock) kullanılamıyor, bu yüzden kurulum başlamadı. Bilgisayarı yeniden başlatıp tekrar dene; sorun sürerse bu klasörü bilgisayarın yöneticisine göster.',
        'This phone could not be locked: the wizards\' shared lock folder (/run/lock) cannot be used, so the setup did not start. Restart the computer and try again; if the problem persists, show this folder to the computer\'s administrator.'],
      ['failed to authenticate to 10.0.0.2:5555', 'failed to authenticate to 10.0.0.2:5555'],
      ['command frobnicate not found', 'command frobnicate not found'],
      ['', ''],
    ];
    for (const [from, to] of cases) assert.equal(await core(w, from), to, from);
  }));

  test('Turkish page: Turkish texts stay byte for byte; the window\'s English ones are rendered', () => fx.run({}, async (w) => {
    assert.equal(await core(w, 'Telefon hazır!'), 'Telefon hazır!');
    assert.equal(await core(w, 'command frobnicate not found'), 'frobnicate komutu bulunamadı');
    assert.equal(await core(w, 'invalid args for command `list_apps`: missing required key `deviceId`'),
      '`list_apps` komutunun argümanları geçersiz: missing required key `deviceId`');
  }));

  test('the account status line and a device-owner message in English', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await startSetup(w);
    await w.emit('account-scan-update', {
      phase: 'waitingManual', accounts: [{ label: 'ayse@gmail.com', status: 'pending' }],
      message: 'Yukarıda gördüğün hesabı telefonda açıp "Hesabı kaldır"a dokun, sonra aşağıdaki "Şimdi kontrol et"e bas.',
    });
    assert.ok(await w.shows('screen-accounts', 'then press "Check now" below.'));
    assert.ok(await w.shows('screen-accounts', 'Check now'), 'the button the text names');
    await w.emit('device-owner-error', { message: 'Telefon henüz tam hazır değil.\n"Tekrar Dene"ye bas — kaldığı yerden devam eder.', canRetryReboot: false });
    assert.equal(await w.page.locator('#devowner-msg').innerText(), 'The phone is not quite ready yet.\nPress "Try Again" — it continues where it left off.');
    assert.ok(await w.key('devowner.retry').isVisible());
    assert.equal(await w.text('[data-i18n="devowner.retry"]'), 'Try Again');
  }));

  test('a wireless error with adb\'s own words in English, the words as they came', () => fx.run(
    { storage: { 'tv-lang': 'en' }, handlers: { wireless_qr_poll: () => ({ ok: false, wirelessId: null, error: 'Eşleştirme tamamlanamadı: Failed: <b>wrong</b> password' }) } },
    async (w) => {
      await toDevice(w);
      await w.press('conn.wireless.title');
      await w.advance(2000);
      assert.ok(await w.shows('screen-device', 'Pairing could not be completed: Failed: <b>wrong</b> password'));
    }));
});
