// A wizard started after a run was cut off: its first screen names the run (phone, customer,
// when, where it stopped) and what the customer has to sign in to again, as the core read it
// from the record; "Anladım" dismisses it for good; a run the page rejoins is never shown so;
// what the record holds is written as text.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserFixture, toDevice } from './flows.mjs';

const fx = browserFixture();

const RUN = {
  id: '20261215T192233.123Z_R58M123ABC', started: '2026-12-15T19:22:33.123Z', lastSeen: '2026-12-15T19:25:00.000Z',
  serial: 'R58M123ABC', model: 'SM-A505F', customerName: 'Ayşe Yılmaz', serverDeviceNumber: '42',
  outcome: 'interrupted', step: 'operatorPause',
  apps: [
    { pkg: 'com.whatsapp', name: 'WhatsApp', accounts: ['ayse', 'ayse2'], removed: false, back: false },
    { pkg: 'com.example.chat', name: 'Sohbet', accounts: ['ali@chat'], removed: true, back: false },
    { pkg: 'com.example.notes', name: 'com.example.notes', accounts: ['n@notes'], removed: true, back: true },
  ],
  signInAgain: ['ayse@gmail.com  (Google)'],
};

const answering = (runs) => ({ handlers: { get_cut_off_runs: new Function(`return ${JSON.stringify(runs)};`) } });
const card = (w) => w.page.locator('#cutoff-notes .cutoff-card');

describe('a run cut off before this start', () => {
  test('the first screen names it and what to sign in to again', () => fx.run(answering([RUN]), async (w) => {
    assert.equal(await w.screen(), 'screen-prepare');
    assert.ok(await w.visible('#cutoff-notes'));
    const shown = await card(w).evaluate((el) => el.textContent);
    for (const part of [
      'Önceki kurulum yarıda kaldı', 'sihirbaz kurulum sürerken kapandı ya da durduruldu',
      'Ayşe Yılmaz', '42', 'SM-A505F (R58M123ABC)', '15 Aralık 2026',
      'hesaplar temizlenmişti, "Devam Et" bekleniyordu',
      'Müşteri şunlara yeniden giriş yapmalı:', 'WhatsApp → ayse, ayse2',
      'Sohbet → ali@chat (telefondan kaldırıldı; kurulum yeniden yapılınca geri yüklenir)',
      'com.example.notes → n@notes', 'ayse@gmail.com  (Google) (hesap telefondan elle kaldırıldı)',
    ]) assert.ok(shown.includes(part), `${part} in:\n${shown}`);
    assert.equal(shown.includes('com.example.notes → n@notes (telefondan'), false, 'an app put back is not said to be off the phone');
    // Leaving the first screen leaves the card behind; coming back shows it again.
    await toDevice(w);
    assert.equal(await w.visible('#cutoff-notes'), false);
    await w.press('common.back');
    assert.equal(await w.screen(), 'screen-prepare');
    assert.ok(await w.visible('#cutoff-notes'));
    await w.press('cutoff.dismiss');
    assert.deepEqual((await w.calls('dismiss_cut_off_run')).map((c) => c.args), [{ id: RUN.id }]);
    assert.equal(await w.visible('#cutoff-notes'), false);
  }));

  test('two phones, each with its own card; one dismissed, the other stays', () => fx.run(
    answering([RUN, { ...RUN, id: 'other', serial: 'R2', model: 'Redmi', customerName: '', serverDeviceNumber: '', outcome: 'closed', step: 'restore', apps: [], signInAgain: [] }]),
    async (w) => {
      assert.equal(await card(w).count(), 2);
      const second = await card(w).nth(1).evaluate((el) => el.textContent);
      assert.ok(second.includes('sihirbaz kurulum sürerken kapatıldı'));
      assert.ok(second.includes('Kurulum telefonda henüz hiçbir uygulamanın verisini silmemişti.'));
      assert.ok(second.includes('uygulamalar geri yükleniyordu'));
      assert.equal(second.includes('Destek no'), false, 'no support number, no row');
      await card(w).nth(1).locator('button').click();
      await w.settle();
      assert.equal(await card(w).count(), 1);
      assert.ok(await w.visible('#cutoff-notes'));
    }));

  test('on the returning operator\'s panel too', () => fx.run(
    { handlers: { ...answering([RUN]).handlers, load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: '42', phoneSerial: 'R58M123ABC', phoneModel: 'SM-A505F', savedAt: 1, phoneIdentity: 'x' }) } },
    async (w) => {
      assert.equal(await w.screen(), 'screen-profile');
      assert.ok(await w.visible('#cutoff-notes .cutoff-card'));
    }));

  test('none, a failed question, or odd answers show nothing and break nothing', () => fx.run({}, async (w) => {
    assert.equal(await w.visible('#cutoff-notes'), false);
    for (const answer of [null, 'x', 7, {}, [null, 5, 'a', { id: '' }, { noId: true }]]) {
      await w.page.evaluate(async (a) => {
        window.__double.handlers.get_cut_off_runs = () => a;
        const { showCutOffRuns } = await import('./js/frame/cut-off.js');
        await showCutOffRuns();
      }, answer);
      assert.equal(await w.visible('#cutoff-notes'), false, JSON.stringify(answer));
    }
  }));

  test('what the record holds stays text, however odd', () => fx.run(answering([{
    id: 'x', started: 'not a date', serial: '<b id="evil">s</b>', model: 7, customerName: '<img src=x onerror=alert(1)>',
    outcome: 'interrupted', step: 'someFutureStep',
    apps: [null, 'com.a', { pkg: 'com.b', name: '', accounts: ['a\nb', 5, null] }, { pkg: '<i id="evil2">p</i>' }],
    signInAgain: [3, '<script>x</script>'],
  }]), async (w) => {
    const shown = await card(w).evaluate((el) => el.textContent);
    assert.equal(await w.page.locator('#evil, #evil2, #cutoff-notes img, #cutoff-notes script').count(), 0);
    assert.ok(shown.includes('<img src=x onerror=alert(1)>'));
    assert.ok(shown.includes('com.b → a\nb'));
    assert.ok(shown.includes('—'), 'a date that cannot be read');
    assert.equal(shown.includes('Kesildiği yer'), false, 'a step this page does not know is not named');
  }));

  test('a failed dismissal takes the card away for now only', () => fx.run(
    { handlers: { ...answering([RUN]).handlers, dismiss_cut_off_run: () => { throw 'yazılamadı'; } } },
    async (w) => {
      await w.press('cutoff.dismiss');
      assert.equal(await w.visible('#cutoff-notes'), false);
    }, [/dismiss_cut_off_run/]));

  test('a run the page rejoins is shown as it stands, not as cut off', () => fx.run(
    { handlers: { ...answering([RUN]).handlers, get_provisioning_state: () => ({ running: true, serial: 'R1', customerName: 'A', serverDeviceNumber: '', screen: 'accounts', accountScan: { phase: 'scanning', message: 'x', accounts: [] }, deviceOwnerSteps: ['', '', '', '', ''], deviceOwnerError: null, rebootStatus: null, restoreSteps: ['', '', '', ''], restoreDone: null, restoreTotal: null, result: null }) } },
    async (w) => {
      assert.equal(await w.screen(), 'screen-accounts');
      assert.equal(await w.count('get_cut_off_runs'), 0);
      assert.equal(await w.visible('#cutoff-notes'), false);
    }));

  for (const lang of ['tr', 'en']) {
    for (const theme of ['light', 'dark']) {
      test(`the card looks right (${lang}, ${theme})`, () => fx.run({ ...answering([RUN]), storage: { 'tv-lang': lang, 'tv-theme': theme } }, async (w) => {
        if (lang === 'en') {
          const shown = await card(w).evaluate((el) => el.textContent);
          for (const part of ['The last setup was cut off', 'Customer', 'The customer has to sign in again to:',
            'Sohbet → ali@chat (taken off the phone; put back when the setup is run again)', '15 December 2026']) {
            assert.ok(shown.includes(part), `${part} in:\n${shown}`);
          }
          assert.equal(await w.text('[data-i18n="cutoff.dismiss"]'), 'Got it');
        }
        await w.shot(`cutoff-${lang}-${theme}`);
      }));
    }
  }
});
