// The progress screens driven by events, the result screen, the close guard, and the mends around a
// run: the profile saved at the end, the language kept during a run, "Tekrar Dene" after a time-out,
// events after going back, old state on a new attempt, restore errors.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { USB_ID, WIFI_ID, browserFixture, startSetup } from './flows.mjs';

const fx = browserFixture();
const WIRED = 'kabloyu çıkarma, telefonu kapatma';
const WIFI = "telefonu Wi-Fi'den ayırma, ekranı kapatma";
const DONE = { restoreNotes: [], missingPackages: [], lockdown: { complete: true, missing: [], advice: [] } };

const activeFlags = async (w) => (await w.calls('set_provisioning_active')).map((c) => c.args.active);

// The badge of the account row with this label.
const badge = (w, label) => w.page.locator('#accounts-list .acc-row', { has: w.page.locator('.acc-label', { hasText: label }) }).locator('.badge').innerText();

describe('account screen', () => {
  test('rows, phases and the two buttons', () => fx.run({}, async (w) => {
    await startSetup(w);
    assert.ok(await w.shows('screen-accounts', 'Kontrol ediliyor…'));
    await w.emit('account-scan-update', {
      phase: 'waitingManual', message: 'Google hesabını elle kaldır.',
      accounts: [{ label: 'ayse@gmail.com', status: 'inProgress' }, { label: ' <b id="evil">x</b>', status: 'pending' }, { label: 'WhatsApp', status: 'done' }],
    });
    assert.equal(await w.screen(), 'screen-accounts');
    assert.ok(await w.shows('screen-accounts', 'Google hesabını elle kaldır.'));
    assert.equal(await badge(w, 'ayse@gmail.com'), 'Telefonda kaldır', 'the operator must act: the row says what to do');
    assert.ok(await w.shows('screen-accounts', 'Sırada'));
    assert.ok(await w.shows('screen-accounts', 'Tamamlandı'));
    assert.equal(await w.page.locator('#evil').count(), 0, 'labels are text');
    assert.ok(await w.key('accounts.recheck').isVisible());
    assert.equal(await w.key('accounts.continue').isVisible(), false);
    await w.press('accounts.recheck');
    assert.equal(await w.count('recheck_accounts_now'), 1);
    await w.emit('account-scan-update', { phase: 'ready', message: 'Hazır.', accounts: [] });
    assert.equal(await w.key('accounts.recheck').isVisible(), false);
    await w.press('accounts.continue');
    assert.equal(await w.count('resume_provisioning_after_accounts'), 1);
  }));

  // The status texts speak of "the accounts you see above": the list stands above them.
  for (const [lang, theme, message, act, prepare] of [
    ['tr', 'light', 'Yukarıda gördüğün hesabı telefonda açıp "Hesabı kaldır"a dokun, sonra aşağıdaki "Şimdi kontrol et"e bas.', 'Telefonda kaldır', 'Hazırlanıyor'],
    ['tr', 'dark', 'Yukarıda gördüğün hesapları telefonda Ayarlar → Hesaplar\'da tek tek açıp "Hesabı kaldır"a dokun. Bittiğinde aşağıdaki "Şimdi kontrol et"e bas — gerisini biz hallederiz.', 'Telefonda kaldır', 'Hazırlanıyor'],
    ['en', 'light', 'Yukarıda gördüğün hesabı telefonda açıp "Hesabı kaldır"a dokun, sonra aşağıdaki "Şimdi kontrol et"e bas.', 'Remove on the phone', 'Preparing'],
    ['en', 'dark', 'Yukarıda gördüğün hesapları telefonda Ayarlar → Hesaplar\'da tek tek açıp "Hesabı kaldır"a dokun. Bittiğinde aşağıdaki "Şimdi kontrol et"e bas — gerisini biz hallederiz.', 'Remove on the phone', 'Preparing'],
  ]) {
    test(`the accounts stand above the text that points to them (${lang}, ${theme})`, () => fx.run({ storage: { 'tv-lang': lang, 'tv-theme': theme } }, async (w) => {
      await startSetup(w);
      const accounts = [{ label: 'ayse@gmail.com  (Google)', status: 'inProgress' }, { label: 'ali@example.com  (WhatsApp)', status: 'inProgress' }];
      await w.emit('account-scan-update', { phase: 'waitingManual', message, accounts });
      const box = (sel) => w.page.locator(sel).boundingBox();
      const list = await box('#accounts-list');
      const status = await box('#accounts-status');
      const recheck = await box('#accounts-recheck');
      assert.ok(list.y + list.height <= status.y, `the list (${list.y}+${list.height}) above the text (${status.y})`);
      assert.ok(status.y + status.height <= recheck.y, 'the button the text calls "below" is below it');
      assert.ok((await w.text('#accounts-status')).includes(lang === 'en' ? 'you see above' : 'Yukarıda gördüğün'));
      for (const a of accounts) assert.equal(await badge(w, a.label.trim()), act);
      await w.shot(`accounts-wait-${lang}-${theme}`);
      await w.emit('account-scan-update', { phase: 'cleaning', message: 'x', accounts });
      assert.equal(await badge(w, 'ayse@gmail.com  (Google)'), prepare, 'while the wizard works, it says so');
    }));
  }

  // "Şimdi kontrol et" shows that it is looking, and what it found when nothing changed.
  for (const lang of ['tr', 'en']) {
    test(`a re-check that finds the accounts still there says so, with the time (${lang})`, () => fx.run({ storage: { 'tv-lang': lang } }, async (w) => {
      await startSetup(w);
      const wait = {
        phase: 'waitingManual',
        message: 'Yukarıda gördüğün hesapları telefonda Ayarlar → Hesaplar\'da tek tek açıp "Hesabı kaldır"a dokun. Bittiğinde aşağıdaki "Şimdi kontrol et"e bas — gerisini biz hallederiz.',
        accounts: [{ label: 'ayse@gmail.com  (Google)', status: 'inProgress' }, { label: 'ali@posta  (Posta)', status: 'inProgress' }],
      };
      await w.emit('account-scan-update', wait);
      const button = w.page.locator('#accounts-recheck');
      const note = w.page.locator('#accounts-rechecked');
      assert.equal(await note.isVisible(), false);
      assert.ok((await w.text('#accounts-status')).includes(lang === 'en' ? 'under Settings → Accounts' : 'Ayarlar → Hesaplar'));
      await button.click();
      assert.equal(await w.count('recheck_accounts_now'), 1);
      assert.equal(await button.isDisabled(), true, 'pressed: it looks');
      assert.equal(await button.innerText(), lang === 'en' ? 'Checking…' : 'Kontrol ediliyor…');
      await w.emit('account-scan-update', { ...wait, rechecked: true });
      assert.equal(await button.isDisabled(), false);
      assert.equal(await button.innerText(), lang === 'en' ? 'Check now' : 'Şimdi kontrol et');
      const said = await note.innerText();
      assert.match(said, lang === 'en'
        ? /^Checked \(\d\d:\d\d:\d\d\): the accounts are still on the phone\. Remove them on the phone, then press "Check now" again\.$/
        : /^Kontrol edildi \(\d\d:\d\d:\d\d\): hesaplar hâlâ telefonda\. Telefonda kaldırıp yeniden "Şimdi kontrol et"e bas\.$/);
      await w.shot(`accounts-rechecked-${lang}`);
      // The wait's own repeat (not an answer to the button) takes the note away; so does the next step.
      await w.emit('account-scan-update', wait);
      assert.equal(await note.isVisible(), false);
      await w.emit('account-scan-update', { ...wait, accounts: [wait.accounts[0]], rechecked: true });
      assert.ok((await note.innerText()).includes(lang === 'en' ? 'the account is still' : 'hesap hâlâ'));
      await w.emit('account-scan-update', { phase: 'ready', message: 'Telefon hazır!', accounts: [] });
      assert.equal(await note.isVisible(), false);
    }));
  }

  test('a re-check nobody answers gives the button back after 15 s', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('account-scan-update', { phase: 'waitingManual', message: 'x', accounts: [{ label: 'a  (Google)', status: 'inProgress' }] });
    const button = w.page.locator('#accounts-recheck');
    await button.click();
    await w.advance(14999);
    assert.equal(await button.isDisabled(), true);
    await w.advance(1);
    assert.equal(await button.isDisabled(), false);
    assert.equal(await w.page.locator('#accounts-rechecked').isVisible(), false);
  }));

  test('the English accounts screen is English throughout', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await startSetup(w);
    for (const payload of [
      { phase: 'scanning', message: 'Kontrol ediliyor…', accounts: [] },
      { phase: 'cleaning', message: 'Telefon hazırlanıyor, lütfen bekle…', accounts: [] },
      { phase: 'waitingManual', message: 'Yukarıda gördüğün hesapları telefonda Ayarlar → Hesaplar\'da tek tek açıp "Hesabı kaldır"a dokun. Bittiğinde aşağıdaki "Şimdi kontrol et"e bas — gerisini biz hallederiz.', accounts: [{ label: 'ayse@gmail.com  (Google)', status: 'inProgress' }] },
      { phase: 'waitingManual', message: 'Yukarıda gördüğün hesabı telefonda açıp "Hesabı kaldır"a dokun, sonra aşağıdaki "Şimdi kontrol et"e bas.', accounts: [{ label: 'x  (Posta)', status: 'inProgress' }], rechecked: true },
      { phase: 'waitingManual', message: 'Telefonun hesap listesi güvenli biçimde okunamadığı için yukarıdaki hesapları telefonda Ayarlar → Hesaplar\'da tek tek açıp "Hesabı kaldır"a dokunarak elle kaldır, sonra aşağıdaki "Şimdi kontrol et"e bas.', accounts: [{ label: 'Account {name=x, type=y', status: 'inProgress' }] },
      { phase: 'scanning', message: 'Telefon hesap listesini vermiyor; telefonun kilidini aç ya da telefonu yeniden bağla, biz denemeyi sürdürüyoruz.', accounts: [] },
      { phase: 'ready', message: 'Telefon hazır!', accounts: [{ label: 'WhatsApp', status: 'done' }] },
    ]) {
      await w.emit('account-scan-update', payload);
      // Everything but the rows' own labels (the phone's text) is the page's English.
      const shown = await w.page.locator('#screen-accounts').evaluate((el) => {
        const copy = el.cloneNode(true);
        copy.querySelectorAll('.acc-label, .acc-letter').forEach((n) => n.remove());
        return copy.innerText;
      });
      assert.doesNotMatch(shown, /[çğıöşüÇĞİÖŞÜ]|Şimdi|Hesap|telefon/, `${payload.message}:\n${shown}`);
    }
  }));

  test('"Geri" cancels the run and later progress events are ignored', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('account-scan-update', { phase: 'scanning', message: 'Taranıyor', accounts: [] });
    await w.press('common.back');
    assert.equal(await w.count('cancel_provisioning'), 1);
    assert.equal(await w.screen(), 'screen-finish');
    assert.equal(await w.key('finish.submit').isDisabled(), false);
    const flagsBefore = (await activeFlags(w)).length;
    for (const [event, payload] of [
      ['account-scan-update', { phase: 'scanning', message: 'x', accounts: [] }],
      ['device-owner-step', { index: 1, status: 'running' }],
      ['reboot-status', { phase: 'rebooting', secondsLeft: null }],
      ['restore-step', { index: 0, status: 'running' }],
      ['provisioning-done', DONE],
    ]) {
      await w.emit(event, payload);
      assert.equal(await w.screen(), 'screen-finish', `${event} after going back changes nothing`);
    }
    assert.ok((await activeFlags(w)).slice(flagsBefore).every((a) => a === false), 'the close guard is not re-armed');
    assert.equal(await w.count('save_profile'), 0);
  }));
});

describe('device-owner screen', () => {
  const rowsText = (w) => w.page.locator('#screen-devowner').innerText();

  test('index 0 "running" starts a new attempt: rows, message box and retry buttons reset', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'done' });
    await w.emit('device-owner-step', { index: 1, status: 'error' });
    await w.emit('device-owner-error', { message: 'dpm reddetti: hesap var', canRetryReboot: true });
    assert.equal(await w.screen(), 'screen-devowner');
    assert.ok(await w.shows('screen-devowner', 'dpm reddetti: hesap var'));
    assert.ok(await w.key('devowner.retry').isVisible());
    assert.ok(await w.key('devowner.rebootRetry').isVisible());
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    assert.equal(await w.shows('screen-devowner', 'dpm reddetti'), false);
    assert.equal(await w.key('devowner.retry').isVisible(), false);
    assert.equal(await w.key('devowner.rebootRetry').isVisible(), false);
    const text = await rowsText(w);
    assert.equal((text.match(/Tamamlandı/g) || []).length, 0, 'no row is left done');
    assert.equal((text.match(/Bekleniyor/g) || []).length, 4, 'rows 1 to 4 wait again');
  }));

  test('"Yeniden Başlatmayı Dene" shows only when the error allows it', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-error', { message: 'olmadı', canRetryReboot: false });
    assert.ok(await w.key('devowner.retry').isVisible());
    assert.equal(await w.key('devowner.rebootRetry').isVisible(), false);
    await w.press('devowner.retry');
    assert.equal(await w.count('retry_provisioning'), 1);
  }));

  test('a reboot status after an error hides the retry buttons and is information, not error', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-error', { message: 'dpm reddetti', canRetryReboot: true });
    const box = w.page.locator('#screen-devowner').getByText('dpm reddetti').first();
    const tone = (el) => [el, el.parentElement, el.parentElement?.parentElement].map((e) => e?.className ?? '').join('|');
    const errorClass = await box.evaluate(tone);
    await w.emit('reboot-status', { phase: 'counting', secondsLeft: 5 });
    assert.ok(await w.shows('screen-devowner', 'Telefon yeniden başlatılacak… (5 sn)'));
    assert.equal(await w.key('devowner.retry').isVisible(), false);
    assert.equal(await w.key('devowner.rebootRetry').isVisible(), false);
    const infoClass = await w.page.locator('#screen-devowner').getByText('Telefon yeniden başlatılacak').first()
      .evaluate((el) => [el, el.parentElement, el.parentElement?.parentElement].map((e) => e?.className ?? '').join('|'));
    assert.notEqual(infoClass, errorClass, 'the box leaves the error tone');
  }));

  test('reboot phases, the reconnect box, and a new attempt hides the box again', () => fx.run({}, async (w) => {
    await startSetup(w, { device: { id: WIFI_ID, model: 'Pixel' } });
    const reconnect = w.key('devowner.reconnect');
    for (const [phase, text] of [
      ['rebooting', 'Telefon yeniden başlatılıyor…'],
      ['waitingBoot', 'Telefon açılıyor — lütfen kilidini aç'],
      ['authorize', 'penceresi çıktı'],
      ['reenableWireless', 'kapandı'],
    ]) {
      await w.emit('reboot-status', { phase, secondsLeft: null });
      assert.ok(await w.shows('screen-devowner', text), phase);
      assert.equal(await reconnect.isVisible(), false);
    }
    await w.emit('reboot-status', { phase: 'someFuturePhase', secondsLeft: null });
    assert.ok(await w.shows('screen-devowner', 'kapandı'), 'an unknown phase keeps the text');
    await w.emit('reboot-status', { phase: 'manualReconnect', secondsLeft: null });
    assert.ok(await reconnect.isVisible());
    const input = w.page.locator('#screen-devowner input:visible').first();
    await input.fill('   ');
    await w.press('devowner.reconnect.submit');
    assert.equal(await w.count('submit_reconnect_address'), 0, 'an empty address is not sent');
    await input.fill('  192.168.1.50:40001 ');
    await w.press('devowner.reconnect.submit');
    assert.deepEqual((await w.calls('submit_reconnect_address')).map((c) => c.args), [{ addr: '192.168.1.50:40001' }]);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    assert.equal(await reconnect.isVisible(), false, 'the new attempt hides the reconnect box');
  }));

  test('"Tekrar Dene" after a time-out goes back', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('reboot-status', { phase: 'timedOut', secondsLeft: null });
    assert.ok(await w.shows('screen-devowner', 'Telefon zamanında hazır olmadı.'));
    await w.press('devowner.retry');
    assert.equal(await w.screen(), 'screen-finish');
    assert.equal(await w.count('cancel_provisioning'), 1);
  }));

  test('a phone back under another Wi-Fi serial: "Tekrar Dene" after a time-out starts on it, and it is remembered', () => fx.run({}, async (w) => {
    await startSetup(w, { device: { id: WIFI_ID, model: 'A52' } });
    const NEW = '192.168.1.42:41777';
    await w.emit('reboot-status', { phase: 'counting', secondsLeft: 5, serial: NEW });
    await w.emit('reboot-status', { phase: 'timedOut', secondsLeft: null, serial: NEW });
    await w.press('devowner.retry');
    await w.press('finish.submit');
    const starts = await w.calls('start_provisioning');
    assert.deepEqual(starts.map((c) => c.args.deviceId), [WIFI_ID, NEW]);
    await w.emit('provisioning-done', DONE);
    const [saved] = await w.calls('save_profile');
    assert.equal(saved.args.profile.phoneSerial, NEW);
  }));

  test('device-owner messages keep their line breaks', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-error', { message: 'Birinci cümle.\nİkinci cümle.', canRetryReboot: false });
    const text = await w.page.locator('#devowner-msg').innerText();
    assert.equal(text, 'Birinci cümle.\nİkinci cümle.');
  }));

  test('a new start hides "Devam Et" and resets the device-owner screen', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('account-scan-update', { phase: 'ready', message: 'Hazır', accounts: [] });
    await w.emit('device-owner-step', { index: 2, status: 'done' });
    await w.emit('device-owner-error', { message: 'eski hata', canRetryReboot: true });
    await w.press('common.back');
    await w.click('#close-quit'); // "Geri" on the device-owner screen asks first
    await w.press('finish.submit');
    assert.equal(await w.screen(), 'screen-accounts');
    assert.equal(await w.key('accounts.continue').isVisible(), false);
    await w.emit('device-owner-step', { index: 1, status: 'running' });
    assert.equal(await w.shows('screen-devowner', 'eski hata'), false);
    assert.equal(await w.key('devowner.retry').isVisible(), false);
    assert.equal(((await w.page.locator('#screen-devowner').innerText()).match(/Tamamlandı/g) || []).length, 0);
  }));
});

describe('restore and result', () => {
  test('"%35 · 7/20" and the bar; a total of 0 leaves the count', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('restore-step', { index: 1, status: 'running', done: 7, total: 20 });
    assert.equal(await w.screen(), 'screen-restore');
    assert.ok(await w.shows('screen-restore', '%35 · 7/20'));
    const width = await w.page.locator('#screen-restore [role="progressbar"], #screen-restore progress, #screen-restore [class*="bar"] > *').first()
      .evaluate((el) => el.getAttribute('aria-valuenow') ?? el.value ?? el.style.width);
    assert.match(String(width), /^35(%|\.0*)?$/);
    await w.emit('restore-step', { index: 1, status: 'running', done: 9, total: 0 });
    assert.ok(await w.shows('screen-restore', '%35 · 7/20'));
    await w.emit('restore-step', { index: 1, status: 'running', total: 3 });
    assert.ok(await w.shows('screen-restore', '%0 · 0/3'));
    await w.emit('restore-step', { index: 1, status: 'running', done: 1, total: 8 });
    assert.ok(await w.shows('screen-restore', '%13 · 1/8'), 'a half goes up (12.5 → 13)');
  }));

  test('the English page writes the percent sign after the number: "35% · 7/20"', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await startSetup(w);
    await w.emit('restore-step', { index: 1, status: 'running', done: 7, total: 20 });
    assert.equal(await w.text('#restore-count'), '35% · 7/20');
    await w.emit('restore-step', { index: 1, status: 'running', total: 3 });
    assert.equal(await w.text('#restore-count'), '0% · 0/3');
  }));

  test('the percentage of every done/total up to 400 is rounded in integers, a half going up', () => fx.run({}, async (w) => {
    const got = await w.page.evaluate(async () => {
      const { percentDone } = await import('./js/progress/percent.js');
      const out = [];
      for (let total = 1; total <= 400; total++) for (let done = 0; done <= total; done++) out.push(percentDone(done, total));
      return out;
    });
    let i = 0;
    const wrong = [];
    for (let total = 1n; total <= 400n; total++) {
      for (let done = 0n; done <= total; done++) {
        const want = Number((200n * done + total) / (2n * total)); // exact: round(100·done/total), halves up
        if (got[i++] !== want) wrong.push(`${done}/${total}: ${got[i - 1]} instead of ${want}`);
      }
    }
    assert.deepEqual(wrong.slice(0, 5), []);
    assert.equal(got.length, i);
    await startSetup(w);
    await w.emit('restore-step', { index: 1, status: 'running', done: 23, total: 40 });
    assert.ok(await w.shows('screen-restore', '%58 · 23/40'));
  }));

  test('a restore row that ends in error looks so, and the notes say apps could not come back', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('restore-step', { index: 0, status: 'done' });
    const row = w.page.locator('#screen-restore').getByText('Uygulamalar yükleniyor').first();
    const before = await row.evaluate((el) => el.closest('li, [class*="row"], [class*="task"]')?.className ?? '');
    await w.emit('restore-step', { index: 1, status: 'error', done: 2, total: 5 });
    const after = await row.evaluate((el) => el.closest('li, [class*="row"], [class*="task"]')?.className ?? '');
    assert.notEqual(after, before);
    assert.match(after, /err|fail|danger/i);
    await w.emit('provisioning-done', DONE);
    assert.equal(await w.screen(), 'screen-done');
    const notes = await w.page.locator('#screen-done').innerText();
    assert.ok(!/Şu uygulamalara yeniden giriş/.test(notes));
    assert.ok(notes.length > 0);
    // The notes say so, although both lists are empty, because a restore step failed.
    assert.match(notes, /geri|yüklen|kurulama/i);
  }));

  test('the notes lines', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', {
      restoreNotes: [{ appName: 'Notlar', accounts: ['A', 'B'] }, { appName: '<i id="evil">x</i>', accounts: [] }],
      missingPackages: ['com.example.gone'], lockdown: { complete: true, missing: [], advice: [] },
    });
    const text = await w.page.locator('#screen-done').innerText();
    assert.ok(text.includes('Şu uygulamalara yeniden giriş yapman gerekecek:'));
    assert.ok(text.includes('Notlar → A, B'));
    assert.ok(text.includes('Şu uygulamalar telefonda kurulamadı, elle kurman gerekebilir:'));
    assert.ok(text.includes('com.example.gone'));
    assert.equal(await w.page.locator('#evil').count(), 0);
  }));

  test('the notes name an app as the phone\'s list showed it, the package where the list had none', () => fx.run({}, async (w) => {
    await startSetup(w, { list: [{ pkg: 'com.whatsapp', name: 'WhatsApp', known: true, icon: null }, { pkg: 'tr.gov.eba', name: 'EBA', known: false, icon: null }] });
    await w.emit('provisioning-done', {
      restoreNotes: [{ appName: 'com.whatsapp', accounts: ['+90 532 000 00 00'] }, { appName: 'com.other', accounts: ['x'] }],
      missingPackages: ['tr.gov.eba', 'com.example.gone'], lockdown: { complete: true, missing: [], advice: [] },
    });
    const text = await w.page.locator('#done-notes').innerText();
    assert.ok(text.includes('WhatsApp → +90 532 000 00 00'), text);
    assert.ok(text.includes('com.other → x'), text);
    assert.ok(text.includes('EBA (tr.gov.eba)'), text);
    assert.ok(/^\s*com\.example\.gone$/m.test(text), text);
  }));

  test('no notes: the box is hidden', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', DONE);
    assert.equal(await w.shows('screen-done', 'yeniden giriş'), false);
    assert.equal(await w.shows('screen-done', 'kurulamadı'), false);
  }));

  // The phone is on Wi-Fi when its serial holds ":".
  for (const [name, id, words, lead] of [
    ['Wi-Fi', WIFI_ID, WIFI, 'Bağlantıyı güvenle kapatabilirsin.'],
    ['cable', USB_ID, WIRED, 'USB kablosunu güvenle çıkarabilirsin.'],
  ]) {
    test(`connection wording over ${name}`, () => fx.run({}, async (w) => {
      await startSetup(w, { device: { id, model: 'Telefon' } });
      await w.emit('device-owner-step', { index: 0, status: 'running' });
      assert.ok(await w.shows('screen-devowner', words));
      await w.emit('restore-step', { index: 0, status: 'running' });
      assert.ok(await w.shows('screen-restore', words));
      await w.emit('provisioning-done', DONE);
      assert.ok(await w.shows('screen-done', lead));
    }));
  }

  test('the profile is remembered when the setup has run, with what was sent', () => fx.run({}, async (w) => {
    await startSetup(w, { device: { id: USB_ID, model: 'Galaxy A52' } });
    assert.equal(await w.count('save_profile'), 0);
    await w.emit('restore-step', { index: 3, status: 'done' });
    await w.emit('provisioning-done', DONE);
    const [start] = await w.calls('start_provisioning');
    const saves = await w.calls('save_profile');
    assert.equal(saves.length, 1);
    const p = saves[0].args.profile;
    assert.deepEqual({ ...p, savedAt: undefined }, {
      customerName: start.args.customerName, deviceNumber: start.args.serverDeviceNumber,
      phoneSerial: USB_ID, phoneModel: 'Galaxy A52', savedAt: undefined, phoneIdentity: 'id:' + USB_ID,
    });
    assert.equal(p.savedAt, saves[0].t, 'savedAt is the time of saving, in ms since the epoch');
  }));
});

describe('close guard and window', () => {
  test('every screen change sends the critical flag; the page starts by clearing it', () => fx.run({}, async (w) => {
    assert.equal((await activeFlags(w))[0], false, 'the first call clears a flag left by an earlier page');
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    await w.emit('restore-step', { index: 0, status: 'running' });
    await w.emit('provisioning-done', DONE);
    const flags = await activeFlags(w);
    assert.deepEqual(flags.slice(-4), [false, true, true, false]);
  }));

  test('close on the account screen closes at once', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.press('win.close');
    assert.equal(await w.count('window_close'), 1);
    assert.equal(await w.key('close.title').isVisible(), false);
  }));

  test('close on the device-owner screen opens the dialog; Escape and "Kuruluma devam et" keep the run', () => fx.run(
    // The guard in the wizard refuses the close and says so with close-blocked.
    { handlers: { window_close: (a, c, d) => { setTimeout(() => d.emit('close-blocked', null), 0); return null; } } },
    async (w) => {
      await startSetup(w);
      await w.emit('device-owner-step', { index: 0, status: 'running' });
      await w.press('win.close');
      await w.advance(1);
      assert.ok(await w.key('close.title').isVisible());
      await w.page.keyboard.press('Escape');
      await w.settle();
      assert.equal(await w.key('close.title').isVisible(), false);
      assert.equal(await w.screen(), 'screen-devowner');
      await w.emit('close-blocked', null);
      await w.press('close.stay');
      assert.equal(await w.key('close.title').isVisible(), false);
      await w.emit('close-blocked', null);
      await w.press('close.quit');
      const calls = await w.calls();
      const last = calls.filter((c) => c.name === 'set_provisioning_active' || c.name.startsWith('window_')).slice(-2);
      assert.deepEqual(last.map((c) => [c.name, c.args?.active]), [['set_provisioning_active', false], ['window_close', undefined]]);
      assert.ok(last[1].id > last[0].id);
      assert.equal(await w.count('cancel_provisioning'), 0);
    }));

  test('"Kapat" on the result screen destroys the window when closing is refused', () => fx.run(
    { handlers: { window_close: () => { throw 'refused'; } } },
    async (w) => {
      await startSetup(w);
      await w.emit('provisioning-done', DONE);
      await w.press('done.close');
      assert.equal(await w.count('window_destroy'), 1);
    }, [/refused|window/i]));

  test('a language chosen during a run is kept for the next load, without a reload', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    await w.press('tool.settings');
    const nav = w.page.waitForEvent('framenavigated', { timeout: 1000 }).then(() => true, () => false);
    await w.page.locator('[data-lang="en"], button:has-text("English")').first().click();
    await w.settle();
    assert.equal(await nav, false, 'no reload during the run');
    assert.equal(await w.screen(), 'screen-devowner');
    assert.equal(await w.page.evaluate(() => localStorage.getItem('tv-lang')), 'en');
  }));
});

describe('connection lines', () => {
  const RENEWING = 'Bağlantı yenileniyor…';
  const OTHER = 'Bu bilgisayardaki başka bir program farklı sürümde bir adb kullanıyor ve telefonla bağlantıyı sürekli yeniden başlatıyor. Kurulum bitene kadar o programı (ör. Android Studio ya da bir ekran yansıtma aracı) kapat. Sihirbazın kullandığı adb: {}';
  const LOST = 'Telefonla bağlantı bir dakika içinde geri gelmedi ve kurulum durdu. Telefonun kablosunu (ya da Wi-Fi bağlantısını) kontrol edip kurulumu yeniden başlat: yedekler telefonda duruyor, kurulum kaldığı yerden devam eder.';

  test('one line while the phone is brought back, over any progress screen; gone when it is back', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('connection-status', { phase: 'renewing', message: RENEWING });
    assert.equal(await w.screen(), 'screen-accounts', 'the line does not change the screen');
    assert.equal(await w.text('#connection-line'), RENEWING);
    await w.emit('connection-status', { phase: 'renewed', message: '' });
    assert.equal(await w.visible('#connection-line'), false);
    await w.emit('restore-step', { index: 0, status: 'running' });
    await w.emit('connection-status', { phase: 'renewing', message: RENEWING });
    assert.ok(await w.visible('#connection-line'));
    await w.emit('connection-status', { phase: 'lost', message: LOST });
    assert.equal(await w.text('#connection-line'), LOST);
    assert.ok(await w.page.locator('#connection-line.is-error').isVisible());
    // The run has stopped: the way back to the options, which the restore screen has no button for.
    await w.press('connection.back');
    assert.equal(await w.screen(), 'screen-finish');
    assert.equal(await w.count('cancel_provisioning'), 1);
    assert.equal(await w.visible('#connection-line'), false);
  }));

  test('the other adb is named once, with its path, and nothing of it outlives the run', () => fx.run({}, async (w) => {
    await startSetup(w);
    const path = '/home/ayse/Tavelle/platform-tools/adb';
    await w.emit('connection-status', { phase: 'otherAdb', message: OTHER.replace('{}', path) });
    await w.emit('connection-status', { phase: 'someFuturePhase', message: 'x' });
    assert.equal(await w.text('#other-adb-line'), OTHER.replace('{}', path));
    await w.emit('provisioning-done', DONE);
    assert.equal(await w.screen(), 'screen-done');
    assert.equal(await w.visible('#other-adb-line'), false);
  }));

  test('in English, with the path carried over', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await startSetup(w);
    await w.emit('connection-status', { phase: 'renewing', message: RENEWING });
    assert.equal(await w.text('#connection-line'), 'Renewing the connection…');
    await w.emit('connection-status', { phase: 'otherAdb', message: OTHER.replace('{}', '/opt/adb') });
    assert.ok((await w.text('#other-adb-line')).endsWith('The adb the wizard uses: /opt/adb'));
  }));
});
