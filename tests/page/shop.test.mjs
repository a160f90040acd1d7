// The shop's database on the page: the quiet line while run records wait to reach it, the
// sentence when config.json's database is refused, and the second button ("Yine de başlat")
// when a phone on Wi-Fi cannot be checked against the shop's other computers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { WIFI_ID, browserFixture, toFinish } from './flows.mjs';

const fx = browserFixture();

const UNREACHABLE_WIFI = 'Dükkânın veritabanına ulaşılamadı ve bu telefon Wi-Fi ile bağlı olduğu için şu anda başka bir bilgisayar da onu kuruyor olabilir; bu yüzden kurulum başlamadı. Ağ bağlantısını kontrol edip tekrar dene, ya da telefonda başka bir bilgisayar olmadığından eminsen "Yine de başlat"a bas.';
const PASSWORD = "config.json'daki veritabanı bağlantısı bir parola içerdiği için kullanılmıyor ve kayıtlar yalnızca bu bilgisayarda tutuluyor; parolayı bağlantıdan çıkarıp ~/.pgpass dosyasına ya da pg_service.conf'a yaz.";

describe('the shop database', () => {
  for (const [lang, waiting] of [['tr', 'Kayıtlar merkeze gönderilemiyor'], ['en', "Records cannot be sent to the shop's database"]]) {
    test(`records waiting show one quiet line until they are sent (${lang})`, () => fx.run({ storage: { 'tv-lang': lang } }, async (w) => {
      assert.equal(await w.visible('#shop-waiting'), false);
      await w.emit('run-records-waiting', { waiting: true });
      assert.ok(await w.visible('#shop-waiting'));
      assert.equal(await w.text('#shop-waiting'), waiting);
      await w.emit('run-records-waiting', { waiting: false });
      assert.equal(await w.visible('#shop-waiting'), false);
      // A payload of another shape hides it rather than guessing.
      await w.emit('run-records-waiting', { waiting: 'yes' });
      assert.equal(await w.visible('#shop-waiting'), false);
    }));
  }

  test('a database refused at start is said once, in the page language', () => fx.run({
    storage: { 'tv-lang': 'en' },
    handlers: { get_dev_flags: (a, c, d) => ({ devScreenJump: false, shopNotice: d.data.notice }) },
    data: { notice: PASSWORD },
  }, async (w) => {
    assert.ok(await w.visible('#shop-notice'));
    assert.match(await w.text('#shop-notice'), /contains a password/);
  }));

  test('no database, no line', () => fx.run({}, async (w) => {
    assert.equal(await w.visible('#shop-notice'), false);
    assert.equal(await w.visible('#shop-waiting'), false);
  }));

  test('a Wi-Fi phone the database cannot check is started again only by the operator\'s choice', () => fx.run({
    handlers: {
      start_provisioning: (a, c, d) => { if (c.n === 1) throw d.data.refusal; return null; },
    },
    data: { refusal: UNREACHABLE_WIFI },
  }, async (w) => {
    await toFinish(w, { device: { id: WIFI_ID, model: 'Galaxy A52' } });
    assert.equal(await w.visible('#finish-anyway'), false);
    await w.press('finish.submit');
    assert.equal(await w.screen(), 'screen-finish');
    assert.ok(await w.shows('screen-finish', 'Dükkânın veritabanına ulaşılamadı'));
    assert.ok(await w.visible('#finish-anyway'));
    await w.press('finish.anyway');
    const [first, second] = await w.calls('start_provisioning');
    assert.equal(first.args.ignoreShopLock, undefined);
    assert.equal(second.args.ignoreShopLock, true);
    assert.equal(await w.screen(), 'screen-accounts');
  }));
});
