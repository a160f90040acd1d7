// The app screen and the finish screen: preselection and essential apps, icons asked all at once
// with the tiles in view first, outside text as text, the lock options' clamping and the preview against what is sent.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USB_ID, apps, browserFixture, tick, toApps, toFinish } from './flows.mjs';

const fx = browserFixture();
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// The selection as the page sends it: start_provisioning in a first setup, update_whitelist when
// editing.
async function sentSelection(w, editing) {
  await w.press('apps.continue');
  await w.press(editing ? 'finish.saveChanges' : 'finish.submit');
  const [call] = await w.calls(editing ? 'update_whitelist' : 'start_provisioning');
  return call.args.selectedPackages;
}

describe('essential apps', () => {
  // Lower-cased by Turkish rules: "I" becomes "ı" and "İ" becomes "i".
  const list = [
    { pkg: 'com.android.dialer', name: 'Telefon', essential: true },
    { pkg: 'com.example.notes', name: 'Notlar', essential: false },
    { pkg: 'tr.com.example.x', name: 'İNİNAL', essential: true },        // "ininal" only by Turkish rules
    { pkg: 'com.example.y', name: 'NAVI', essential: false },             // "navı", not "navi"
    { pkg: 'tr.gov.turkiye.edevlet.kapisi', name: 'e-Devlet', essential: true },
    { pkg: 'com.example.game', name: 'Oyun', essential: false },
    { pkg: 'com.example.z', name: 'Saat', essential: true },
  ].map((a) => ({ ...a, known: false, icon: PNG }));
  const essentials = list.filter((a) => a.essential).map((a) => a.pkg);

  const cases = [
    { name: 'a first setup preselects the essential apps, in list order', profile: null, current: null, expect: essentials },
    { name: 'an editing visit takes the phone\'s current list alone', profile: USB_ID, current: ['com.example.game', 'com.example.notes'], expect: ['com.example.notes', 'com.example.game'] },
    { name: 'an editing visit with an empty current list falls back to the essential apps', profile: USB_ID, current: [], expect: essentials },
  ];
  for (const c of cases) {
    test(c.name, () => fx.run({
      data: { list, current: c.current, profile: c.profile, device: { id: USB_ID, model: 'A52' } },
      handlers: {
        load_saved_profile: (a, call, d) => (d.data.profile ? { customerName: 'Ayşe', deviceNumber: '7', phoneSerial: d.data.profile, phoneModel: 'A52', savedAt: 1, phoneIdentity: 'id:' + d.data.profile } : null),
        list_apps: (a, call, d) => d.data.list,
        get_current_whitelist: (a, call, d) => d.data.current,
      },
    }, async (w) => {
      if (c.profile) await w.press('profile.panel.connect');
      await toApps(w);
      // The badge marks exactly the essential apps.
      assert.equal(await w.page.locator('#screen-apps').getByText('zaruri', { exact: true }).count(), essentials.length);
      assert.deepEqual(await sentSelection(w, Boolean(c.profile)), c.expect);
    }));
  }

  // An editing visit whose current list could not be read says so instead of the usual count.
  for (const [name, handler] of [
    ['empty answer', () => []],
    ['failed call', () => { throw 'okunamadı'; }],
  ]) {
    test(`an unread current list (${name}) is named in the status line`, () => fx.run({
      data: { list, device: { id: USB_ID, model: 'A52' } },
      handlers: {
        load_saved_profile: () => ({ customerName: 'Ayşe', deviceNumber: '7', phoneSerial: 'R58M123ABC', phoneModel: 'A52', savedAt: 1, phoneIdentity: 'id:R58M123ABC' }),
        list_apps: (a, call, d) => d.data.list,
        get_current_whitelist: handler,
      },
    }, async (w) => {
      await w.press('profile.panel.connect');
      await toApps(w);
      assert.equal(await w.shows('screen-apps', `${list.length} uygulama bulundu — kalmasını istediklerini işaretle.`), false,
        'the status does not present the list as the phone\'s setup');
    }, [/get_current_whitelist|okunamadı/i]));
  }
});

describe('app list', () => {
  test('"Devam et" follows the selection; the selection keeps its order', () => fx.run(
    { data: { list: apps(3) }, handlers: { list_apps: (a, c, d) => d.data.list } },
    async (w) => {
      await toApps(w);
      assert.ok(await w.shows('screen-apps', '3 uygulama bulundu — kalmasını istediklerini işaretle.'));
      const cont = w.key('apps.continue');
      assert.equal(await cont.isDisabled(), true, 'nothing is essential, nothing selected');
      await tick(w, 'Uygulama 2');
      await tick(w, 'Uygulama 1');
      await tick(w, 'Uygulama 0');
      await tick(w, 'Uygulama 1');
      assert.equal(await cont.isDisabled(), false);
      assert.deepEqual(await sentSelection(w, false), ['com.example.app2', 'com.example.app0']);
    }));

  test('an empty list and a failed list say so', () => fx.run(
    { handlers: { list_apps: (a, c) => { if (c.n === 1) return []; throw 'Başlatıcı yüklenemedi'; } } },
    async (w) => {
      await toApps(w);
      assert.ok(await w.shows('screen-apps', 'Hiç uygulama bulunamadı. Telefonunun kilidi açık mı kontrol et.'));
      assert.equal(await w.key('apps.continue').isDisabled(), true);
      await w.press('common.back');
      await w.press('device.confirm');
      assert.ok(await w.shows('screen-apps', 'Başlatıcı yüklenemedi'));
    }, [/list_apps|Başlatıcı/i]));

  test('names from the phone are text, and only PNG data URIs become icons', () => fx.run({
    data: {
      list: [
        { pkg: 'a.b', name: '<img src=x id=evil1>', known: false, icon: PNG },
        { pkg: 'c.d', name: 'Harita', known: true, icon: 'javascript:alert(1)' },
        { pkg: 'e.f', name: ' zil ', known: false, icon: 'data:image/svg+xml;base64,PHN2Zz4=' },
        { pkg: 'g.h', name: '', known: false, icon: PNG + '"><b id="evil2">' },
      ],
    },
    handlers: { list_apps: (a, c, d) => d.data.list },
  }, async (w) => {
    await toApps(w);
    assert.equal(await w.page.locator('#evil1, #evil2').count(), 0);
    assert.ok(await w.shows('screen-apps', '<img src=x id=evil1>'));
    const srcs = await w.page.evaluate(() => [...document.querySelectorAll('#screen-apps img')].map((i) => i.getAttribute('src')));
    assert.deepEqual(srcs.filter((s) => s && !s.startsWith('assets/')), [PNG], 'only the valid PNG is used');
    const letters = async (x) => w.page.locator('#screen-apps').getByText(x, { exact: true }).count();
    assert.ok(await letters('Z') >= 1, 'the letter of the trimmed name stands in for a refused icon');
    assert.ok(await letters('?') >= 1, 'a nameless app shows "?"');
  }));

  test('200 apps without icons: every icon asked at once, the tiles in view first and then the rest in list order; each tile shows its icon', () => fx.run({
    data: { list: apps(200), png: PNG },
    handlers: {
      list_apps: (a, c, d) => d.data.list,
      // Each icon comes after a while on the fake clock, as from a phone.
      extract_app_icon: (a, c, d) => new Promise((r) => setTimeout(() => r(d.data.png), 300)),
    },
  }, async (w) => {
    // The screen scrolls to the middle of the list as soon as the tiles are in, before the page
    // learns which of them are in view: the first ones asked must then be the middle ones.
    await w.page.evaluate(() => {
      const list = document.getElementById('apps-list');
      new MutationObserver((records, observer) => {
        if (list.children.length < 200) return;
        observer.disconnect();
        list.children[100].scrollIntoView({ block: 'start' });
      }).observe(list, { childList: true });
    });
    await toApps(w);
    await w.settle();
    const inView = await w.page.evaluate(() => {
      const list = document.getElementById('apps-list');
      const view = list.closest('.content').getBoundingClientRect();
      // A tile counts as in view when its icon's place is (the letter that the icon replaces).
      return [...list.children].filter((tile) => {
        const r = tile.querySelector('.app-letter').getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom;
      }).map((tile) => tile.querySelector('input').value);
    });
    const all = apps(200).map((a) => a.pkg);
    assert.ok(inView.length > 0 && !inView.includes(all[0]), `the middle tiles are in view: ${inView}`);
    await w.advance(1000);
    await w.settle();
    const asked = (await w.calls('extract_app_icon')).map((c) => c.args.pkg);
    assert.equal(asked.length, 200);
    assert.equal(await w.maxOutstanding('extract_app_icon'), 200, 'all asked before the first answer');
    assert.deepEqual(asked.slice(0, inView.length), inView, 'the tiles in view first');
    assert.deepEqual(asked.slice(inView.length), all.filter((p) => !inView.includes(p)), 'then the rest in list order');
    assert.ok((await w.calls('extract_app_icon')).every((c) => c.args.deviceId === USB_ID));
    assert.equal(await w.page.locator('#apps-list img.app-icon').count(), 200, 'every tile shows its icon');
  }));

  test('icons that fail or do not decode keep their letters, and no tile stays loading', () => fx.run({
    data: { list: apps(30), png: PNG },
    handlers: {
      list_apps: (a, c, d) => d.data.list,
      extract_app_icon: (a, c, d) => new Promise((resolve, reject) => setTimeout(() => {
        if (c.n % 3 === 0) reject('telefon yanıt vermedi');
        else resolve(c.n % 3 === 1 ? d.data.png : 'data:image/png;base64,bm90IGEgcG5n');
      }, 50 + (c.n % 7) * 30)),
    },
  }, async (w) => {
    await toApps(w);
    await w.advance(2000);
    await w.settle();
    assert.equal((await w.calls('extract_app_icon')).length, 30);
    assert.equal(await w.page.locator('#apps-list img.app-icon').count(), 10, 'only the PNGs that decode');
    assert.equal(await w.page.locator('#apps-list .app-letter').count(), 20);
    assert.equal(await w.page.locator('#apps-list .is-loading').count(), 0, 'no tile stays loading');
  }));
});

describe('finish screen', () => {
  async function q(w) {
    const inputs = w.page.locator('#screen-finish input[type="number"]');
    return { q1: inputs.nth(0), q2: inputs.nth(1) };
  }
  async function setUnlimited(w, on) {
    const box = w.page.locator('#screen-finish').getByRole('checkbox', { name: /Süresiz/ });
    if ((await box.isChecked()) !== on) await w.page.locator('#screen-finish').getByText('Süresiz', { exact: true }).click();
    await w.settle();
    assert.equal(await box.isChecked(), on);
  }

  // fields: what the two fields read once left; notes: the limit said under each (null: none).
  const cases = [
    { name: '0 sends 1', q1: '0', unlimited: true, release: 1, auto: 0, preview: '1 gün',
      fields: ['1', '30'], notes: ['En az 1, en fazla 45 gün olabilir.', null] },
    { name: '50 sends 45', q1: '50', unlimited: true, release: 45, auto: 0, preview: '45 gün',
      fields: ['45', '30'], notes: ['En az 1, en fazla 45 gün olabilir.', null] },
    { name: '−3 reads 1', q1: '-3', unlimited: true, release: 1, auto: 0, preview: 'Bilgisayardan 1 gün sonra',
      fields: ['1', '30'], notes: ['En az 1, en fazla 45 gün olabilir.', null] },
    { name: '60 and 30 read 45 and 45', q1: '60', q2: '30', unlimited: false, release: 45, auto: 45,
      preview: 'Bilgisayardan 45 gün sonra kendin çıkabilirsin (ve sonrasında istediğin an). Hiç dokunmazsan 45 gün sonra kendiliğinden biter.',
      fields: ['45', '45'], notes: ['En az 1, en fazla 45 gün olabilir.', 'En erken çıkıştan (45 gün) önce bitemez.'] },
    { name: 'automatic end below the earliest exit is raised to it', q1: '7', q2: '2', unlimited: false, release: 7, auto: 7, preview: '7 gün',
      fields: ['7', '7'], notes: [null, 'En erken çıkıştan (7 gün) önce bitemez.'] },
    { name: 'automatic end above 365 is clamped', q1: '3', q2: '999', unlimited: false, release: 3, auto: 365, preview: '365 gün',
      fields: ['3', '365'], notes: [null, 'En fazla 365 gün olabilir.'] },
    { name: 'an automatic end that is not a number falls back to the earliest exit', q1: '10', q2: '', unlimited: false, release: 10, auto: 10, preview: '10 gün sonra kendiliğinden',
      fields: ['10', '10'], notes: [null, 'En erken çıkıştan (10 gün) önce bitemez.'] },
    { name: 'a fraction is cut to whole days without a word', q1: '2.7', q2: '9.5', unlimited: false, release: 2, auto: 9, preview: 'Bilgisayardan 2 gün sonra',
      fields: ['2', '9'], notes: [null, null] },
    { name: 'values inside the limits stand as typed', q1: '45', q2: '365', unlimited: false, release: 45, auto: 365, preview: '365 gün',
      fields: ['45', '365'], notes: [null, null] },
  ];
  const note = async (w, id) => {
    const el = w.page.locator(`#${id}-note`);
    return (await el.isVisible()) ? (await el.innerText()).trim() : null;
  };
  for (const c of cases) {
    test(`lock options: ${c.name}`, () => fx.run({}, async (w) => {
      await toFinish(w);
      const { q1, q2 } = await q(w);
      await setUnlimited(w, c.unlimited);
      // Typed, then left, as the operator does.
      await q1.fill(c.q1);
      await q1.blur();
      if (c.q2 !== undefined) {
        await q2.fill(c.q2);
        await q2.blur();
      }
      await w.settle();
      const preview = await w.page.locator('#screen-finish').innerText();
      assert.ok(preview.includes(c.preview), `preview shows ${c.preview}: ${await w.text('#finish-preview')}`);
      // The fields say what the preview says, and the limit that moved them.
      assert.deepEqual([await q1.inputValue(), await q2.inputValue()], c.fields);
      assert.deepEqual([await note(w, 'q1'), await note(w, 'q2')], c.notes);
      await w.press('finish.submit');
      const [start] = await w.calls('start_provisioning');
      assert.equal(start.args.releaseNoticeDays, c.release);
      assert.equal(start.args.autoReleaseDays, c.auto);
    }));
  }

  test('while typing, a number past the limit is told at once and written back when the field is left', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await toFinish(w);
    const { q1, q2 } = await q(w);
    const unlimited = w.page.locator('#q2-unlimited');
    await unlimited.uncheck();
    await q1.fill('');
    await q1.dispatchEvent('input');
    assert.equal(await note(w, 'q1'), null, 'an emptied field is not told off while it is being typed');
    await q1.pressSequentially('60');
    assert.equal(await note(w, 'q1'), 'At least 1 and at most 45 days.');
    assert.equal(await note(w, 'q2'), 'It cannot end before the earliest exit (45 days).');
    assert.equal(await q1.inputValue(), '60', 'the text being typed is left alone');
    assert.ok((await w.text('#finish-preview')).includes('after 45 days'));
    await q2.focus();
    await w.settle();
    assert.equal(await q1.inputValue(), '45');
    assert.equal(await q2.inputValue(), '45');
    assert.equal(await q1.getAttribute('aria-describedby'), 'q1-note');
    // A preset puts valid values in, and the notes go.
    await w.press('finish.preset.focus');
    assert.deepEqual([await note(w, 'q1'), await note(w, 'q2')], [null, null]);
    assert.deepEqual([await q1.inputValue(), await q2.inputValue()], ['7', '30']);
    // "Süresiz" takes the automatic end out of the check.
    await q2.fill('3');
    await q2.dispatchEvent('change');
    assert.equal(await note(w, 'q2'), 'It cannot end before the earliest exit (7 days).');
    await unlimited.check();
    assert.equal(await note(w, 'q2'), null);
  }));

  test('the preview is computed on entry, and presets set the fields', () => fx.run({}, async (w) => {
    await toFinish(w);
    assert.ok(await w.shows('screen-finish', 'Bilgisayardan 1 gün sonra kendin çıkabilirsin (ve sonrasında istediğin an).'));
    await w.press('finish.preset.strict');
    assert.ok(await w.shows('screen-finish', 'Bilgisayardan 14 gün sonra kendin çıkabilirsin (ve sonrasında istediğin an). Hiç dokunmazsan 45 gün sonra kendiliğinden biter.'));
    await w.press('finish.preset.gentle');
    await w.press('finish.submit');
    const [start] = await w.calls('start_provisioning');
    assert.deepEqual(
      { ...start.args, selectedPackages: undefined },
      { deviceId: USB_ID, selectedPackages: undefined, customerName: '', serverDeviceNumber: '', keepRecents: false, releaseNoticeDays: 1, autoReleaseDays: 0, uiMode: 'normal' });
  }));

  test('a remembered profile starts the earliest exit at 3', () => fx.run({
    handlers: { load_saved_profile: () => ({ customerName: 'Ali Veli', deviceNumber: '12', phoneSerial: 'OTHER', phoneModel: 'X', savedAt: 1 }) },
  }, async (w) => {
    await w.press('profile.panel.connect');
    await toFinish(w);
    await w.press('finish.submit');
    const [start] = await w.calls('start_provisioning');
    assert.equal(start.args.releaseNoticeDays, 3);
  }));

  test('a first setup of another phone starts without the remembered name and support number', () => fx.run({
    handlers: { load_saved_profile: () => ({ customerName: 'Ali Veli', deviceNumber: '12', phoneSerial: 'OTHER', phoneModel: 'X', savedAt: 1 }) },
  }, async (w) => {
    await w.press('profile.panel.connect');
    await toFinish(w);
    assert.equal(await w.page.locator('#customer-name').inputValue(), '');
    assert.equal(await w.page.locator('#customer-support').inputValue(), '');
    await w.press('finish.submit');
    const [start] = await w.calls('start_provisioning');
    assert.equal(start.args.customerName, '');
    assert.equal(start.args.serverDeviceNumber, '');
    await w.emit('provisioning-done', { restoreNotes: [], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] } });
    const [saved] = await w.calls('save_profile');
    assert.equal(saved.args.profile.customerName, '', 'the old name is not written over the new phone');
    assert.equal(saved.args.profile.phoneSerial, USB_ID);
  }));

  test('a failing start says so and enables the button again', () => fx.run(
    { handlers: { start_provisioning: () => { throw 'telefon yok'; } } },
    async (w) => {
      await toFinish(w);
      await w.press('finish.submit');
      assert.ok(await w.shows('screen-accounts', 'Kurulum başlatılamadı. telefon yok'));
    }, [/start_provisioning|telefon yok/i]));

  test('an editing visit saves the list and returns to the profile panel', () => fx.run({
    handlers: {
      load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: '42', phoneSerial: 'R58M123ABC', phoneModel: 'A52', savedAt: 1, phoneIdentity: 'id:R58M123ABC' }),
      get_current_whitelist: () => ['com.whatsapp'],
      update_whitelist: (a, c) => { if (c.n === 1) throw 'gönderilemedi'; return null; },
    },
  }, async (w) => {
    await w.press('profile.panel.connect');
    await toFinish(w);
    await w.press('finish.saveChanges');
    assert.ok(await w.shows('screen-finish', 'Güncelleme başarısız oldu. gönderilemedi'));
    await w.press('finish.saveChanges');
    assert.equal(await w.screen(), 'screen-profile');
    const calls = await w.calls('update_whitelist');
    assert.deepEqual(calls[1].args, { deviceId: USB_ID, selectedPackages: ['com.whatsapp'], customerName: 'Ayşe Yılmaz', serverDeviceNumber: '42' });
    assert.equal(await w.count('start_provisioning'), 0);
  }, [/update_whitelist|gönderilemedi/i]));

  // A phone reset between the check and the save, or a push that does not reach the launcher:
  // the save fails in words, never as a success.
  for (const [lang, error, shown] of [
    ['tr', 'Bu telefon artık kurulu değil, sıfırlanmış olabilir: telefonu yeniden bağlayıp yeni bir kurulum yap.',
      'Güncelleme başarısız oldu. Bu telefon artık kurulu değil, sıfırlanmış olabilir: telefonu yeniden bağlayıp yeni bir kurulum yap.'],
    ['en', 'Değişiklikler telefondaki Tavelle\'ye ulaşmadı. Telefonun bağlı ve kilidinin açık olduğundan emin olup tekrar kaydet.',
      'The changes did not reach Tavelle on the phone. Make sure the phone is connected and unlocked, then save again.'],
  ]) {
    test(`an editing visit whose save cannot reach a set-up launcher says so (${lang})`, () => fx.run({
      storage: { 'tv-lang': lang },
      data: { error },
      handlers: {
        load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: '42', phoneSerial: 'R58M123ABC', phoneModel: 'A52', savedAt: 1, phoneIdentity: 'id:R58M123ABC' }),
        get_current_whitelist: () => ['com.whatsapp'],
        update_whitelist: (a, c, d) => { throw d.data.error; },
      },
    }, async (w) => {
      await w.press('profile.panel.connect');
      await toFinish(w);
      await w.press('finish.saveChanges');
      assert.equal(await w.screen(), 'screen-finish', 'not taken for a success');
      assert.ok(await w.shows('screen-finish', shown));
      assert.equal(await w.key('finish.saveChanges').isDisabled(), false);
    }, [/update_whitelist|kurulu değil|ulaşmadı/i]));
  }
});
