// The device screen: the search's one poll chain and its waiting counter, QR pairing's one poll
// chain and its expiry, identification and confirmation, first setup against editing visit.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USB_ID, WIFI_ID, browserFixture, foundHandler, startSetup, tick, toDevice } from './flows.mjs';

const fx = browserFixture();
const STILL = 'Hâlâ bulunamadı';

// Answers the search's polls from d.data.script, one state per poll; Waiting after its end.
const scripted = (a, c, d) => {
  const s = d.data.script[c.n - 1] ?? 'Waiting';
  if (s === 'Error') return { state: 'Error', message: 'adb çalışmadı' };
  if (s === 'Fail') throw 'bağlantı koptu';
  // Another wizard is setting the only phone up: it is found, but not offered.
  if (s === 'Busy') return { state: 'Found', deviceId: 'R1', model: 'SM_A505F', busy: true };
  // A phone on the cable that this computer may not open: the core's sentence comes along.
  if (s === 'NoPermission') return { state: s, message: 'Kabloyla bağlı telefona bu bilgisayarda erişim izni yok: udev kurallarını kur.' };
  // A phone on the cable that gives no serial number: only Wi-Fi will do, the core says.
  if (s === 'NoSerialNumber') return { state: s, message: 'Kabloyla bağlı telefon seri numarasını bildirmiyor, bu yüzden yalnızca Wi-Fi üzerinden kullanılabilir: telefonu kablosuz hata ayıklamayla bağla.' };
  return { state: s };
};

describe('device search', () => {
  const W = (n) => Array(n).fill('Waiting');
  // The waiting hint shows when the counter reaches 30 s, that is at the 15th Waiting poll
  // counted since the last reset.
  const cases = [
    { name: 'MultipleDevices resets the counter', script: [...W(10), 'MultipleDevices', ...W(15)], hintAt: [26] },
    { name: 'a busy phone resets it and the search goes on', script: [...W(10), 'Busy', ...W(15)], hintAt: [26] },
    { name: 'Unauthorized and Offline reset it too', script: [...W(5), 'Unauthorized', ...W(5), 'Offline', ...W(15)], hintAt: [27] },
    { name: 'a phone this computer may not open resets it, and the search goes on', script: [...W(10), 'NoPermission', ...W(15)], hintAt: [26] },
    { name: 'a phone without a serial number resets it, and the search goes on', script: [...W(10), 'NoSerialNumber', ...W(15)], hintAt: [26] },
    { name: 'Error keeps the counter', script: [...W(14), 'Error', 'Waiting'], hintAt: [16] },
    { name: 'a failed call keeps it as well', script: [...W(14), 'Fail', 'Waiting'], hintAt: [16] },
    { name: 'the hint comes back every fifteenth waiting poll', script: W(31), hintAt: [15, 30] },
  ];
  for (const c of cases) {
    test(c.name, () => fx.run({ data: { script: c.script }, handlers: { poll_device_connection: scripted } }, async (w) => {
      await toDevice(w);
      const shown = [];
      for (let poll = 1; poll <= c.script.length; poll++) {
        if (poll > 1) await w.advance(2000);
        assert.equal(await w.count('poll_device_connection'), poll, 'one poll every 2 s');
        if (await w.shows('screen-device', STILL)) shown.push(poll);
      }
      assert.deepEqual(shown, c.hintAt);
    }, [/poll_device_connection|bağlantı koptu/i]));
  }

  test('status line and hint for each answer', () => fx.run(
    { data: { script: ['Busy', 'MultipleDevices', 'Unauthorized', 'NoPermission', 'NoSerialNumber', 'Offline', 'Error', 'Fail', 'Waiting'] }, handlers: { poll_device_connection: scripted } },
    async (w) => {
      await toDevice(w);
      const expect = [
        ['Bu telefon başka bir sihirbazda kuruluyor', 'Bu telefonu kuran pencereyi kullan'],
        ['Birden fazla cihaz bağlı', 'Yalnızca kurmak istediğin telefonu bağlı bırak'],
        ['Telefonda izin bekleniyor', 'Hata ayıklamaya izin ver?'],
        ['Telefon bağlı ama bu bilgisayar ona erişemiyor', 'udev kurallarını kur'],
        ['Telefon kabloyla kullanılamıyor', 'yalnızca Wi-Fi üzerinden kullanılabilir'],
        ['Cihaz yanıt vermiyor', 'Kabloyu çıkarıp tekrar tak'],
        ['Bağlantı aracı çalıştırılamadı.', 'adb çalışmadı'],
        ['Bir sorun oldu, tekrar dener misin?', null],
        ['Cihaz aranıyor…', null],
      ];
      for (const [i, [status, hint]] of expect.entries()) {
        if (i > 0) await w.advance(2000);
        assert.ok(await w.shows('screen-device', status), `poll ${i + 1}: status "${status}"`);
        if (hint) assert.ok(await w.shows('screen-device', hint), `poll ${i + 1}: hint "${hint}"`);
      }
    }, [/poll_device_connection/i]));

  test('polls never overlap: re-entering the screen while a poll is in flight starts no second chain', () => fx.run(
    { handlers: { poll_device_connection: (a, c, d) => (c.n === 1 ? d.HOLD : { state: 'Waiting' }) } },
    async (w) => {
      await toDevice(w);
      await w.press('common.back');
      assert.equal(await w.screen(), 'screen-prepare');
      await toDevice(w);
      assert.equal(await w.count('poll_device_connection'), 1, 'no poll while the first is in flight');
      const [held] = await w.held('poll_device_connection');
      await w.answer(held.id, { state: 'Waiting' });
      await w.advance(2000 * 5);
      const polls = await w.calls('poll_device_connection');
      assert.equal(await w.maxOutstanding('poll_device_connection'), 1);
      assert.equal(polls.length, 6, 'one chain: the held poll and one every 2 s after its answer');
      for (let i = 2; i < polls.length; i++) assert.equal(polls[i].t - polls[i - 1].t, 2000);
    }));

  test('"Geri" stops the search', () => fx.run({}, async (w) => {
    await toDevice(w);
    await w.press('common.back');
    const before = await w.count('poll_device_connection');
    await w.advance(20000);
    assert.equal(await w.count('poll_device_connection'), before);
  }));
});

describe('identification and confirmation', () => {
  test('a found phone waits for the operator, shows its name, and confirming saves nothing yet', () => fx.run(
    { data: { device: { id: USB_ID, model: null } }, handlers: { poll_device_connection: foundHandler, get_device_friendly_name: () => 'Galaxy A52' } },
    async (w) => {
      await toDevice(w);
      assert.ok(await w.shows('screen-device', 'Cihaz bulundu'));
      await w.advance(10000);
      assert.equal(await w.count('poll_device_connection'), 1, 'the search stops at Found');
      assert.equal(await w.screen(), 'screen-device', 'never moves on by itself');
      assert.ok(await w.shows('screen-device', 'Galaxy A52'));
      assert.deepEqual((await w.calls('get_device_friendly_name')).map((c) => c.args), [{ deviceId: USB_ID }]);
      await w.press('device.confirm');
      assert.equal(await w.screen(), 'screen-apps');
      // The profile is saved when the setup has run, not on confirmation.
      assert.equal(await w.count('save_profile'), 0);
    }));

  test('the model name from the phone is text, not markup', () => fx.run(
    { data: { device: { id: USB_ID, model: null } }, handlers: { poll_device_connection: foundHandler, get_device_friendly_name: () => '<img src=x id=evil>Pixel' } },
    async (w) => {
      await toDevice(w);
      assert.equal(await w.page.locator('#evil').count(), 0);
      assert.ok(await w.shows('screen-device', '<img src=x id=evil>Pixel'));
    }));

  // The phone is the remembered one by what it reports about itself, never by the serial adb
  // lists it under. The found phone is USB_ID; its identity is `phone`.
  const visits = [
    { name: 'the remembered phone makes an editing visit', serial: USB_ID, identity: 'R58M123ABC|SM-A525F|a52q', phone: 'R58M123ABC|SM-A525F|a52q', editing: true },
    { name: 'another phone makes a first setup', serial: 'OTHER123', identity: 'OTHER123|SM-A525F|a52q', phone: 'R58M123ABC|SM-A525F|a52q', editing: false },
    { name: 'a phone sharing the serial but not the model makes a first setup', serial: USB_ID, identity: '0123456789ABCDEF|Note 8|note8', phone: '0123456789ABCDEF|Tab 3|tab3', editing: false },
    { name: 'a Wi-Fi address reused by another phone makes a first setup', serial: USB_ID, identity: 'R58M123ABC|SM-A525F|a52q', phone: 'R99X000|Pixel 7|panther', editing: false },
    { name: 'a profile of an older wizard (no identity) makes a first setup', serial: USB_ID, identity: undefined, phone: 'R58M123ABC|SM-A525F|a52q', editing: false },
    { name: 'a phone that says nothing of itself makes a first setup', serial: USB_ID, identity: '', phone: '', editing: false },
  ];
  for (const v of visits) {
    test(v.name, () => fx.run({
      data: { device: { id: USB_ID, model: 'Galaxy A52' }, serial: v.serial, identity: v.identity, phone: v.phone },
      handlers: {
        load_saved_profile: (a, c, d) => ({ customerName: 'Ayşe Yılmaz', deviceNumber: '42', phoneSerial: d.data.serial, phoneModel: 'Galaxy A52', savedAt: 1, ...(d.data.identity === undefined ? {} : { phoneIdentity: d.data.identity }) }),
        get_phone_setup: (a, c, d) => ({ identity: d.data.phone, launcherInstalled: true, deviceOwner: true }),
        poll_device_connection: foundHandler,
        list_apps: () => [{ pkg: 'com.whatsapp', name: 'WhatsApp', known: true, icon: null }],
      },
    }, async (w) => {
      assert.equal(await w.screen(), 'screen-profile');
      await w.press('profile.panel.connect');
      assert.equal(await w.screen(), 'screen-prepare');
      await toDevice(w);
      await w.press('device.confirm');
      assert.equal(await w.screen(), 'screen-apps');
      assert.deepEqual((await w.calls('get_phone_setup')).map((c) => c.args), [{ deviceId: USB_ID }]);
      assert.equal(await w.count('get_current_whitelist'), v.editing ? 1 : 0);
      if (await w.key('apps.continue').isDisabled()) await tick(w, 'WhatsApp');
      await w.press('apps.continue');
      assert.ok(await w.shows('screen-finish', v.editing ? 'Değişiklikleri kaydetmeye hazır mısın?' : 'Kuruluma hazırsın.'));
      if (!v.editing) {
        // Another phone's customer is not carried over to this one.
        assert.equal(await w.page.locator('#customer-name').inputValue(), '');
        await w.press('finish.submit');
        await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] } });
        const [saved] = await w.calls('save_profile');
        assert.equal(saved.args.profile.phoneIdentity, v.phone, 'the profile keeps who the phone said it is');
      }
    }));
  }

  // The remembered phone after a factory reset (no launcher), or with a launcher that is no longer
  // its device owner: no editing visit, but one sentence and a fresh setup, the remembered customer
  // and support number offered and free to change.
  for (const [name, setup] of [
    ['no launcher', { launcherInstalled: false, deviceOwner: false }],
    ['a launcher that is not device owner', { launcherInstalled: true, deviceOwner: false }],
  ]) {
    test(`the remembered phone with ${name} is offered a fresh setup`, () => fx.run({
      data: { device: { id: USB_ID, model: 'Galaxy A52' }, setup },
      handlers: {
        load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: '42', phoneSerial: 'R58M123ABC', phoneModel: 'Galaxy A52', savedAt: 1, phoneIdentity: 'id:R58M123ABC' }),
        get_phone_setup: (a, c, d) => ({ identity: 'id:' + a.deviceId, ...d.data.setup }),
        poll_device_connection: foundHandler,
        list_apps: () => [{ pkg: 'com.whatsapp', name: 'WhatsApp', known: true, icon: null }],
      },
    }, async (w) => {
      await w.press('profile.panel.connect');
      await toDevice(w);
      await w.press('device.confirm');
      assert.equal(await w.screen(), 'screen-device', 'no editing visit');
      assert.ok(await w.shows('screen-device', 'Bu telefon artık kurulu değil, sıfırlanmış olabilir: yeni bir kurulumla yeniden kurabilirsin.'));
      assert.equal(await w.key('device.confirm').isVisible(), false);
      assert.equal(await w.count('get_current_whitelist'), 0);
      await w.press('device.reset.setup');
      assert.equal(await w.screen(), 'screen-apps');
      assert.equal(await w.count('get_current_whitelist'), 0, 'a fresh setup reads no current list');
      if (await w.key('apps.continue').isDisabled()) await tick(w, 'WhatsApp');
      await w.press('apps.continue');
      assert.ok(await w.shows('screen-finish', 'Kuruluma hazırsın.'));
      assert.equal(await w.key('finish.saveChanges').isVisible(), false, 'no "Değişiklikleri Kaydet"');
      assert.equal(await w.page.locator('#customer-name').inputValue(), 'Ayşe Yılmaz');
      assert.equal(await w.page.locator('#customer-support').inputValue(), '42');
      await w.page.locator('#customer-name').fill('Ayşe Kaya');
      await w.press('finish.submit');
      const [start] = await w.calls('start_provisioning');
      assert.equal(start.args.customerName, 'Ayşe Kaya');
      assert.equal(start.args.serverDeviceNumber, '42');
      assert.equal(await w.count('update_whitelist'), 0);
    }));
  }
});

describe('coming back to the device screen', () => {
  test('with the wireless method the search runs first: a phone still connected over Wi-Fi is offered, no new code', () => fx.run(
    { data: { device: { id: WIFI_ID, model: 'A52' } } },
    async (w) => {
      await w.press('prepare.continue');
      await w.press('conn.wireless.title');
      assert.equal(await w.count('wireless_qr_start'), 1);
      await w.on('poll_device_connection', foundHandler);
      await w.on('wireless_qr_poll', () => ({ ok: true, wirelessId: '192.168.1.42:39455', error: null }));
      await w.advance(2000);
      await w.press('device.confirm');
      assert.equal(await w.screen(), 'screen-apps');
      await w.press('common.back');
      assert.equal(await w.screen(), 'screen-device');
      await w.settle();
      assert.equal(await w.count('wireless_qr_start'), 1, 'no new code while the phone is there');
      assert.ok(await w.key('device.confirm').isVisible());
      assert.equal(await w.text('#device-support'), WIFI_ID);
    }));

  test('with the wireless method and no phone found, a new code follows the search', () => fx.run({}, async (w) => {
    await toDevice(w);
    await w.press('conn.wireless.title');
    await w.press('common.back');
    const polls = await w.count('poll_device_connection');
    await w.press('prepare.continue');
    assert.equal(await w.count('poll_device_connection'), polls + 1, 'one search first');
    assert.equal(await w.count('wireless_qr_start'), 2);
  }));
});

describe('QR pairing', () => {
  async function toQr(w) {
    await toDevice(w);
    await w.press('conn.wireless.title');
    assert.equal(await w.count('wireless_qr_start'), 1, 'choosing Kablosuz starts QR pairing at once');
  }
  const qrPolls = async (w, name) => (await w.calls('wireless_qr_poll')).filter((c) => !name || c.args.name === name);

  test('polls 2000 ms after the code, then 700 ms after each answer; the search stops', () => fx.run({}, async (w) => {
    await toQr(w);
    const searchPolls = await w.count('poll_device_connection');
    assert.ok(await w.shows('screen-device', 'Telefonundan bu kodu okut.'));
    await w.advance(1999);
    assert.equal((await qrPolls(w)).length, 0);
    await w.advance(1);
    await w.advance(700 * 4);
    const polls = await qrPolls(w);
    assert.equal(polls.length, 5);
    assert.deepEqual(polls[0].args, { name: 'ADB_WIFI_1', password: 'pw1' });
    for (let i = 1; i < polls.length; i++) assert.equal(polls[i].t - polls[i - 1].t, 700);
    assert.equal(await w.count('poll_device_connection'), searchPolls, 'no device search during QR pairing');
    // "okutulmadı" answers leave the status alone.
    assert.ok(await w.shows('screen-device', 'Telefonundan bu kodu okut.'));
    assert.equal(await w.shows('screen-device', 'okutulmadı'), false);
  }));

  test('another error from the poll shows, and polling goes on', () => fx.run(
    { handlers: { wireless_qr_poll: (a, c) => (c.n === 1 ? { ok: false, wirelessId: null, error: 'Eşleşme reddedildi.' } : { ok: false, wirelessId: null, error: 'QR henüz okutulmadı.' }) } },
    async (w) => {
      await toQr(w);
      await w.advance(2000);
      assert.ok(await w.shows('screen-device', 'Eşleşme reddedildi.'));
      await w.advance(700);
      assert.equal((await qrPolls(w)).length, 2);
    }));

  test('"Kodu yenile" while a poll is in flight leaves one chain, for the new code', () => fx.run(
    { handlers: { wireless_qr_poll: (a, c, d) => (c.n === 2 ? d.HOLD : { ok: false, wirelessId: null, error: 'QR henüz okutulmadı.' }) } },
    async (w) => {
      await toQr(w);
      await w.advance(2000 + 700); // poll 1 answered, poll 2 in flight
      const [held] = await w.held('wireless_qr_poll');
      assert.ok(held, 'the second poll is in flight');
      await w.press('wl.qr.refresh');
      assert.equal(await w.count('wireless_qr_start'), 2);
      await w.answer(held.id, { ok: false, wirelessId: null, error: 'QR henüz okutulmadı.' });
      await w.advance(2000 + 700 * 5);
      const old = await qrPolls(w, 'ADB_WIFI_1');
      const fresh = await qrPolls(w, 'ADB_WIFI_2');
      assert.equal(old.length, 2, 'the old chain ends with its poll in flight');
      assert.equal(fresh.length, 6, 'the new chain: one poll 2000 ms after the code, then every 700 ms');
      assert.equal(await w.maxOutstanding('wireless_qr_poll'), 1);
    }));

  const expiries = [
    { name: 'unanswered polls', poll: () => ({ ok: false, wirelessId: null, error: 'QR henüz okutulmadı.' }) },
    { name: 'failed calls count too', poll: () => { throw 'komut başarısız'; } },
  ];
  for (const e of expiries) {
    test(`expiry after 172 polls: ${e.name}`, () => fx.run({ handlers: { wireless_qr_poll: e.poll } }, async (w) => {
      await toQr(w);
      await w.advance(2000 + 700 * 170); // 171 polls answered
      assert.equal((await qrPolls(w)).length, 171);
      assert.equal(await w.shows('screen-device', 'Süre doldu.'), false);
      await w.advance(700);
      assert.equal((await qrPolls(w)).length, 172);
      assert.ok(await w.shows('screen-device', 'Süre doldu. "Kodu yenile"ye bas.'));
      await w.advance(60000);
      assert.equal((await qrPolls(w)).length, 172, 'polling stops');
      await w.press('wl.qr.refresh');
      await w.advance(2000);
      assert.equal((await qrPolls(w, 'ADB_WIFI_2')).length, 1, 'a new code polls again');
    }, [/wireless_qr_poll|komut başarısız/i]));
  }

  test('a connected answer identifies the phone and ends polling', () => fx.run(
    { handlers: { wireless_qr_poll: (a, c, d) => (c.n === 3 ? { ok: true, wirelessId: '192.168.1.42:39455', error: null } : { ok: false, wirelessId: null, error: 'QR henüz okutulmadı.' }) } },
    async (w) => {
      await toQr(w);
      await w.advance(2000 + 700 * 2);
      assert.ok(await w.shows('screen-device', 'Bağlandı!'));
      assert.deepEqual((await w.calls('get_device_friendly_name')).map((c) => c.args), [{ deviceId: WIFI_ID }]);
      await w.advance(10000);
      assert.equal((await qrPolls(w)).length, 3);
      assert.ok(await w.key('device.confirm').isVisible());
    }));

  // Ways out of the device screen or into a connection: each ends QR polling.
  const stops = [
    { name: 'going back', act: async (w) => { await w.press('common.back'); } },
    { name: 'switching to Kablo ile', act: async (w) => { await w.press('conn.wired.title'); } },
    {
      name: 'connecting by hand',
      act: async (w) => {
        await w.press('wl.manual.summary');
        const addr = w.page.locator('[data-i18n-attr*="wl.pair.addr.ph"]').first();
        await addr.fill('192.168.1.42:37123');
        const code = w.page.locator('[data-i18n-attr*="wl.pair.code.ph"]').first();
        await code.fill('123456');
        await w.press('wl.pair.submit');
        await w.press('wl.connect.submit');
      },
    },
    {
      // A phone found by cable stays on offer after switching to Kablosuz.
      name: 'confirming a phone',
      setup: async (w) => {
        await w.setData('device', { id: USB_ID, model: 'Galaxy' });
        await w.on('poll_device_connection', foundHandler);
      },
      act: async (w) => { await w.press('device.confirm'); },
    },
  ];
  for (const s of stops) {
    test(`QR polling stops on ${s.name}`, () => fx.run({}, async (w) => {
      if (s.setup) await s.setup(w);
      await toQr(w);
      await w.advance(2000 + 700);
      await s.act(w);
      const n = (await qrPolls(w)).length;
      await w.advance(20000);
      assert.equal((await qrPolls(w)).length, n);
    }));
  }

  test('a failing QR start shows the error and empties the box', () => fx.run(
    { handlers: { wireless_qr_start: () => { throw 'kodlayıcı hatası'; } } },
    async (w) => {
      await toDevice(w);
      await w.press('conn.wireless.title');
      assert.ok(await w.shows('screen-device', 'Kod üretilemedi. kodlayıcı hatası'));
      await w.advance(10000);
      assert.equal((await qrPolls(w)).length, 0);
    }, [/wireless_qr_start|kodlayıcı/i]));

  // The code's SVG is placed into the page only when it parses to an svg document.
  const svgs = [
    { name: 'a well-formed SVG with an XML declaration', svg: '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect id="qrmark" width="2" height="2"/></svg>', shown: true },
    { name: 'HTML that is not SVG', svg: '<img src="x" id="qrmark">', shown: false },
    { name: 'a broken SVG', svg: '<svg xmlns="http://www.w3.org/2000/svg"><rect id="qrmark"></svg>', shown: false },
    { name: 'another root element', svg: '<html xmlns="http://www.w3.org/1999/xhtml"><body id="qrmark"/></html>', shown: false },
  ];
  for (const s of svgs) {
    test(`QR image: ${s.name}`, () => fx.run(
      { data: { svg: s.svg }, handlers: { wireless_qr_start: (a, c, d) => ({ svg: d.data.svg, name: 'N' + c.n, password: 'P' }) } },
      async (w) => {
        await toDevice(w);
        await w.press('conn.wireless.title');
        assert.equal(await w.page.locator('#qr-box svg rect').count(), s.shown ? 1 : 0);
        assert.equal(await w.page.locator('#screen-device #qrmark').count(), 0, 'ids stay behind');
      }, [/svg|QR/i]));
  }

  // (Event attributes and inline styles are left out of this SVG: the page's policy refuses them
  // already while the text is parsed, and reports it.)
  test('QR image: only the root, its path and rect elements and their geometry and fill are kept', () => fx.run(
    {
      handlers: {
        wireless_qr_start: (a, c) => ({
          name: 'N' + c.n, password: 'P',
          svg: '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" xmlns:x="urn:x-evil" xmlns:h="http://www.w3.org/1999/xhtml" viewBox="0 0 29 29" width="29" height="29" class="qr">' +
            '<rect x="0" y="0" width="29" height="29" fill="#fff" class="c" id="r"/>' +
            '<path d="M1 1h7v7H1z" fill="#000" shape-rendering="crispEdges" filter="url(#f)"/>' +
            '<x:evil id="foreign"><rect width="5" height="5"/></x:evil>' +
            '<h:div id="html">text</h:div>' +
            '<foreignObject width="9" height="9"><h:iframe id="frame" src="https://example.com"/></foreignObject>' +
            '<g id="group"><path d="M0 0h1v1H0z"/></g><a href="https://example.com"><rect width="1" height="1"/></a>' +
            '</svg>',
        }),
      },
    },
    async (w) => {
      await toDevice(w);
      await w.press('conn.wireless.title');
      const kept = await w.page.evaluate(() => {
        const svg = document.querySelector('#qr-box svg');
        return [svg, ...svg.querySelectorAll('*')].map((el) =>
          `${el.namespaceURI === 'http://www.w3.org/2000/svg' ? '' : el.namespaceURI + ':'}${el.localName}[${[...el.attributes].map((a) => `${a.name}=${a.value}`).join(' ')}]`);
      });
      assert.deepEqual(kept, [
        'svg[viewBox=0 0 29 29 aria-hidden=true focusable=false]',
        'rect[x=0 y=0 width=29 height=29 fill=#fff]',
        'path[d=M1 1h7v7H1z fill=#000 shape-rendering=crispEdges]',
      ]);
    }));
});

describe('the device card', () => {
  for (const [lang, label] of [['tr', 'Seri no'], ['en', 'Serial no.']]) {
    test(`labels adb's serial as the phone's serial, never as the support number (${lang})`, () => fx.run({ storage: { 'tv-lang': lang }, data: { device: { id: USB_ID, model: 'A52' } }, handlers: { poll_device_connection: foundHandler } }, async (w) => {
      await toDevice(w);
      await w.settle();
      assert.equal(await w.text('#device-support'), USB_ID);
      const labels = await w.page.locator('#device-card dt').allInnerTexts();
      assert.ok(labels.includes(label), labels.join(' | '));
      assert.ok(!labels.some((l) => /Destek|Support/.test(l)), labels.join(' | '));
    }));
  }
});

describe('pairing and connecting by hand', () => {
  async function toManual(w) {
    await toDevice(w);
    await w.press('conn.wireless.title');
    await w.press('wl.manual.summary');
  }
  const note = async (w, id) => {
    const el = w.page.locator(`#${id}-note`);
    return (await el.isVisible()) ? (await el.innerText()).trim() : null;
  };
  const ADDR = 'Adresi telefonun ekranında yazdığı gibi ip:port biçiminde yaz, ör. 192.168.1.42:37123.';
  const CODE = 'Eşleştirme kodu telefonun ekranındaki 6 rakamdır; yalnızca onları yaz.';

  // What the two pairing fields take; `sent` is what reaches the core, null when nothing does.
  const fields = [
    { name: 'an address and six digits', addr: '192.168.1.42:37123', code: '123456', sent: { pairAddress: '192.168.1.42:37123', code: '123456' } },
    { name: 'blanks around the address', addr: ' 10.0.0.7:41000 ', code: '123456', sent: { pairAddress: '10.0.0.7:41000', code: '123456' } },
    { name: 'an IPv6 address in brackets', addr: '[fe80::1c2d%wlan0]:37123', code: '000000', sent: { pairAddress: '[fe80::1c2d%wlan0]:37123', code: '000000' } },
    { name: 'no port', addr: '192.168.1.42', code: '123456', notes: [ADDR, null] },
    { name: 'a port out of range', addr: '192.168.1.42:70000', code: '123456', notes: [ADDR, null] },
    { name: 'port 0', addr: '192.168.1.42:0', code: '123456', notes: [ADDR, null] },
    { name: 'a part above 255', addr: '192.168.1.420:37123', code: '123456', notes: [ADDR, null] },
    { name: 'three parts', addr: '192.168.1:37123', code: '123456', notes: [ADDR, null] },
    { name: 'a name, not an address', addr: 'telefon:37123', code: '123456', notes: [ADDR, null] },
    { name: 'the code and the address swapped', addr: '123456', code: '192.16', notes: [ADDR, CODE] },
    { name: 'five digits', addr: '192.168.1.42:37123', code: '12345', notes: [null, CODE] },
    { name: 'letters in the code', addr: '192.168.1.42:37123', code: '12a456', notes: [null, CODE] },
    { name: 'both empty', addr: '', code: '', notes: [ADDR, CODE] },
  ];
  for (const c of fields) {
    test(`pairing fields: ${c.name}`, () => fx.run({}, async (w) => {
      await toManual(w);
      await w.page.locator('#pair-addr').fill(c.addr);
      await w.page.locator('#pair-code').fill(c.code);
      await w.press('wl.pair.submit');
      await w.settle();
      const calls = await w.calls('wireless_pair');
      if (c.sent) {
        assert.deepEqual(calls.map((x) => x.args), [c.sent]);
        assert.deepEqual([await note(w, 'pair-addr'), await note(w, 'pair-code')], [null, null]);
        return;
      }
      assert.equal(calls.length, 0, 'nothing is sent');
      assert.deepEqual([await note(w, 'pair-addr'), await note(w, 'pair-code')], c.notes);
      for (const [id, n] of [['pair-addr', c.notes[0]], ['pair-code', c.notes[1]]]) {
        assert.equal(await w.page.locator(`#${id}`).getAttribute('aria-invalid'), n ? 'true' : null, id);
      }
      // Typing again takes the field's note away.
      const first = c.notes[0] ? 'pair-addr' : 'pair-code';
      assert.equal(await w.page.evaluate(() => document.activeElement.id), first, 'the first field at fault has the focus');
      const field = w.page.locator(`#${first}`);
      await field.fill((await field.inputValue()).slice(0, -1) || '1');
      assert.equal(await note(w, first), null);
    }));
  }

  for (const lang of ['tr', 'en']) {
    test(`after a code pairing the screen asks for "Bağlan" only, never for an address too (${lang})`, () => fx.run({ storage: { 'tv-lang': lang } }, async (w) => {
      await toManual(w);
      await w.page.locator('#pair-addr').fill('192.168.1.42:37123');
      await w.page.locator('#pair-code').fill('123456');
      await w.press('wl.pair.submit');
      await w.settle();
      const shown = await w.page.locator('#wl-manual').innerText();
      if (lang === 'tr') {
        assert.ok(shown.includes('Eşleşti. Şimdi aşağıdaki "Bağlan"a bas.'), shown);
        assert.ok(shown.includes('bir şey yazman gerekmiyor'), shown);
        assert.ok(!/adresini gir/.test(shown), shown);
        assert.equal(shown.split('Eşleşti.').length - 1, 1, 'said once');
      } else {
        assert.ok(shown.includes('Paired. Now press "Connect" below.'), shown);
        assert.ok(shown.includes('you don\'t need to type anything'), shown);
        assert.ok(!/enter the connection address/i.test(shown), shown);
      }
    }));
  }

  test('a typed connect address must be ip:port; an empty one lets the core find the phone', () => fx.run({}, async (w) => {
    await toManual(w);
    await w.page.locator('#pair-addr').fill('192.168.1.42:37123');
    await w.page.locator('#pair-code').fill('123456');
    await w.press('wl.pair.submit');
    await w.press('wl.connect.manual.summary');
    await w.page.locator('#connect-addr').fill('192.168.1.42');
    await w.press('wl.connect.submit');
    await w.settle();
    assert.equal(await w.count('wireless_connect'), 0);
    assert.equal(await note(w, 'connect-addr'), 'Adresi telefonun ekranında yazdığı gibi ip:port biçiminde yaz, ör. 192.168.1.42:39455.');
    await w.page.locator('#connect-addr').fill('');
    assert.equal(await note(w, 'connect-addr'), null);
    await w.press('wl.connect.submit');
    await w.settle();
    assert.deepEqual((await w.calls('wireless_connect')).map((x) => x.args), [{ address: '' }]);
  }));

  for (const lang of ['tr', 'en']) {
    test(`a typed address that did not answer: the screen names the phone connected instead, and waits for the operator (${lang})`, () => fx.run({
      storage: { 'tv-lang': lang },
      handlers: {
        wireless_connect: () => ({
          ok: true, wirelessId: '192.168.1.77:39999', error: null, insteadOf: '192.168.1.50:5555',
          notice: 'Yazdığın adres (192.168.1.50:5555) yanıt vermedi; bunun yerine ağda bulunan telefona bağlanıldı: SM-A505F (192.168.1.77:39999). Kurmak istediğin telefon buysa "Evet, bu telefon"a bas; değilse telefonun "Kablosuz hata ayıklama" ekranındaki adresi yazıp yeniden bağlan.',
        }),
        get_device_friendly_name: () => 'SM-A505F',
      },
    }, async (w) => {
      await toManual(w);
      await w.page.locator('#pair-addr').fill('192.168.1.42:37123');
      await w.page.locator('#pair-code').fill('123456');
      await w.press('wl.pair.submit');
      await w.press('wl.connect.manual.summary');
      await w.page.locator('#connect-addr').fill('192.168.1.50:5555');
      await w.press('wl.connect.submit');
      await w.settle();
      const line = w.page.locator('#connect-status');
      assert.ok(await line.evaluate((el) => el.classList.contains('is-warn')), 'a warning, not a success');
      const text = await line.innerText();
      assert.ok(text.includes(lang === 'tr' ? '192.168.1.50:5555' : 'The address you typed (192.168.1.50:5555) did not answer'), text);
      assert.ok(text.includes('SM-A505F (192.168.1.77:39999)'), text);
      assert.ok(!/Bağlandı!|Connected!/.test(text), text);
      // The phone is offered, not taken: the card waits for "Evet, bu telefon".
      assert.equal(await w.text('#device-support'), '192.168.1.77:39999');
      assert.ok(await w.key('device.confirm').isVisible());
      assert.equal(await w.screen(), 'screen-device');
      await w.shot(`device-connected-instead-${lang}`);
    }));
  }

  test('the reconnect box after a reboot checks its address too', () => fx.run({}, async (w) => {
    await startSetup(w, { device: { id: WIFI_ID, model: 'Pixel 7' } });
    await w.emit('reboot-status', { phase: 'manualReconnect', secondsLeft: null });
    await w.page.locator('#reconnect-addr').fill('192.168.1.42');
    await w.page.locator('#reconnect-submit').click();
    await w.settle();
    assert.equal(await w.count('submit_reconnect_address'), 0);
    assert.equal(await note(w, 'reconnect-addr'), 'Adresi telefonun ekranında yazdığı gibi ip:port biçiminde yaz, ör. 192.168.1.42:39455.');
    await w.page.locator('#reconnect-addr').fill('192.168.1.42:40001');
    await w.page.locator('#reconnect-submit').click();
    await w.settle();
    assert.deepEqual((await w.calls('submit_reconnect_address')).map((x) => x.args), [{ addr: '192.168.1.42:40001' }]);
  }));
});
