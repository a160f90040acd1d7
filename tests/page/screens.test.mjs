// Screenshots of every screen in both themes and both languages, for looking at by eye (they go to
// the build folder, TAVELLE_PAGE_SHOTS). Each screen is reached the way an operator reaches it and
// filled with typical content, so long texts and lists show as they will. Nothing may run off the
// side of the window.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { PNG_ICON, browserFixture, startSetup, toApps, toDevice, toFinish, WIFI_ID } from './flows.mjs';

const fx = browserFixture();

const list = [
  ['com.whatsapp', 'WhatsApp'], ['com.android.dialer', 'Telefon'], ['tr.com.ziraat', 'Ziraat Mobil'],
  ['com.google.android.apps.maps', 'Haritalar'], ['com.instagram.android', 'Instagram'],
  ['com.example.long', 'Çok uzun adlı bir uygulama: Öğrenci İşleri Şubesi Ğüşıöç'],
  ['com.android.settings', 'Ayarlar'], ['com.example.notes', 'Notlar'], ['com.spotify.music', 'Spotify'],
].map(([pkg, name], i) => ({ pkg, name, known: true, icon: i % 2 ? PNG_ICON : null }));

const steps = [
  ['prepare', async () => {}],
  ['profile', async () => {}, { load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: 'TV-0042', phoneSerial: 'X', phoneModel: 'Galaxy', savedAt: 1 }) }],
  ['device-search', async (w) => { await w.on('poll_device_connection', () => ({ state: 'Unauthorized' })); await toDevice(w); }],
  ['device-found', async (w) => { await w.on('get_device_friendly_name', () => 'Samsung Galaxy A52 5G'); await w.setData('device', { id: 'R58M123ABC', model: null }); await w.on('poll_device_connection', (a, c, d) => ({ state: 'Found', deviceId: d.data.device.id, model: null })); await toDevice(w); }],
  ['device-reset', async (w) => {
    await w.on('get_phone_setup', (a) => ({ identity: 'id:' + a.deviceId, launcherInstalled: false, deviceOwner: false }));
    await w.setData('device', { id: 'R58M123ABC', model: 'Galaxy A52' });
    await w.on('poll_device_connection', (a, c, d) => ({ state: 'Found', deviceId: d.data.device.id, model: d.data.device.model }));
    await w.press('profile.panel.connect');
    await toDevice(w);
    await w.press('device.confirm');
  }, { load_saved_profile: () => ({ customerName: 'Ayşe Yılmaz', deviceNumber: 'TV-0042', phoneSerial: 'R58M123ABC', phoneModel: 'Galaxy', savedAt: 1, phoneIdentity: 'id:R58M123ABC' }) }],
  ['device-qr', async (w) => { await toDevice(w); await w.press('conn.wireless.title'); await w.press('wl.manual.summary'); }],
  ['apps', async (w) => { await w.setData('apps', list); await w.on('list_apps', (a, c, d) => d.data.apps); await w.on('extract_app_icon', () => null); await toApps(w); await w.advance(1000); }],
  ['finish', async (w) => { await toFinish(w, { list }); }],
  ['accounts', async (w) => {
    await startSetup(w);
    await w.emit('account-scan-update', { phase: 'waitingManual', message: 'Google hesabını telefondan elle kaldırman gerekiyor.', accounts: [
      { label: 'ayse.yilmaz.cok.uzun.bir.adres@gmail.com', status: 'inProgress' }, { label: 'WhatsApp', status: 'done' }, { label: 'Şirket hesabı', status: 'pending' }] });
  }],
  ['devowner', async (w) => {
    await startSetup(w, { device: { id: WIFI_ID, model: 'Pixel 7' } });
    await w.emit('device-owner-step', { index: 0, status: 'done' });
    await w.emit('device-owner-step', { index: 1, status: 'running' });
    await w.emit('device-owner-error', { message: 'Telefonda hâlâ bir hesap var: Google hesabını kaldırıp tekrar dene.', canRetryReboot: true });
  }],
  ['devowner-reconnect', async (w) => {
    await startSetup(w, { device: { id: WIFI_ID, model: 'Pixel 7' } });
    await w.emit('reboot-status', { phase: 'manualReconnect', secondsLeft: null });
  }],
  ['restore', async (w) => {
    await startSetup(w);
    await w.emit('restore-step', { index: 0, status: 'done' });
    await w.emit('restore-step', { index: 1, status: 'running', done: 7, total: 20 });
  }],
  ['done', async (w) => {
    await startSetup(w);
    await w.emit('provisioning-done', { restoreNotes: [{ appName: 'Notlar', accounts: ['ayse@gmail.com', 'iş hesabı'] }], missingPackages: ['com.example.gone'], lockdown: { complete: true, missing: [], advice: [] } });
  }],
  ['close-dialog', async (w) => {
    await startSetup(w);
    await w.emit('device-owner-step', { index: 0, status: 'running' });
    await w.emit('close-blocked', null);
  }],
  ['settings', async (w) => { await w.press('tool.settings'); }],
  ['help', async (w) => { await w.press('tool.help'); }],
];

// Whether the page runs off the side of the window.
const overflowsSideways = (w) => w.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);

describe('screenshots', () => {
  for (const lang of ['tr', 'en']) {
    for (const theme of ['light', 'dark']) {
      test(`${lang} ${theme}`, async () => {
        for (const [name, reach, handlers] of steps) {
          await fx.run({ storage: { 'tv-lang': lang, 'tv-theme': theme }, handlers }, async (w) => {
            await reach(w);
            await w.page.evaluate(() => document.fonts.ready);
            await w.settle();
            assert.equal(await overflowsSideways(w), false, `${name}: nothing runs off the side of the window`);
            if (name === 'prepare') {
              // The first screen's way on is in sight without scrolling.
              const bottom = await w.page.locator('[data-i18n="prepare.continue"]').evaluate((b) => b.getBoundingClientRect().bottom);
              assert.ok(bottom <= await w.page.evaluate(() => window.innerHeight), `"Devam et" ends at ${bottom}`);
            }
            if (name === 'finish') {
              // The two day fields sit on one line, however their labels wrap.
              const tops = await w.page.evaluate(() => ['q1', 'q2'].map((id) => document.getElementById(id).getBoundingClientRect().top));
              assert.equal(tops[0], tops[1]);
            }
            await w.shot(`${name}-${lang}-${theme}`);
          });
        }
      });
    }
  }
});
