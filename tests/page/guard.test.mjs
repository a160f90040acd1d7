// "Geri" on a screen where the phone is half set up asks as the window's close does; the accounts
// screen is such a screen once the clearance has changed anything on the phone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserFixture, startSetup } from './flows.mjs';

const fx = browserFixture();

const lastFlag = async (w) => (await w.calls('set_provisioning_active')).map((c) => c.args.active).at(-1);
const dialogOpen = (w) => w.page.evaluate(() => document.getElementById('close-dialog').open);

describe('going back from a run', () => {
  test('on the device-owner screen: asked first; staying keeps the run, insisting cancels it', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    await w.click('#devowner-back');
    assert.ok(await dialogOpen(w), 'the question of the window\'s close');
    assert.equal(await w.text('#close-quit'), 'Yine de geri dön');
    await w.click('#close-stay');
    assert.equal(await dialogOpen(w), false);
    assert.equal(await w.screen(), 'screen-devowner');
    assert.equal(await w.count('cancel_provisioning'), 0, 'the run goes on');
    await w.shot('back-asks-tr');
    await w.click('#devowner-back');
    await w.click('#close-quit');
    assert.equal(await w.count('cancel_provisioning'), 1);
    assert.equal(await w.screen(), 'screen-finish');
    assert.equal(await lastFlag(w), false);
  }));

  test('the window\'s own close still says "Yine de kapat" after a back was asked', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    await w.click('#devowner-back');
    await w.click('#close-stay');
    await w.emit('close-blocked', null);
    assert.equal(await w.text('#close-quit'), 'Yine de kapat');
  }));

  test('on the accounts screen: at once while nothing changed, asked once the clearance acted', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('account-scan-update', { phase: 'scanning', message: 'Kontrol ediliyor…', accounts: [] });
    assert.equal(await lastFlag(w), false, 'a close goes through');
    await w.click('#accounts-back');
    assert.equal(await dialogOpen(w), false);
    assert.equal(await w.count('cancel_provisioning'), 1);

    await w.press('finish.submit');
    await w.emit('account-scan-update', { phase: 'cleaning', message: 'Telefon hazırlanıyor, lütfen bekle…', accounts: [] });
    assert.equal(await lastFlag(w), true, 'a close is held back and asked about');
    await w.emit('account-scan-update', { phase: 'waitingManual', message: 'Hesabı kaldır.', accounts: [{ label: 'a@gmail.com', status: 'inProgress' }] });
    await w.click('#accounts-back');
    assert.ok(await dialogOpen(w));
    await w.click('#close-quit');
    assert.equal(await w.count('cancel_provisioning'), 2);
    // The next run starts unchanged again.
    await w.press('finish.submit');
    await w.emit('account-scan-update', { phase: 'scanning', message: 'Kontrol ediliyor…', accounts: [] });
    assert.equal(await lastFlag(w), false);
  }));

  test('in English the button says so', () => fx.run({ storage: { 'tv-lang': 'en', 'tv-theme': 'dark' } }, async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    await w.click('#devowner-back');
    assert.equal(await w.text('#close-quit'), 'Go back anyway');
    await w.shot('back-asks-en');
  }));
});
