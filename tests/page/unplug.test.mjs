// A phone that goes away mid-run: the line says what to do with the seconds the run still waits,
// as the core counts them; when the run stops, nothing turns on any progress screen, the buttons
// of the run's waits are gone, and the screen's own row of buttons holds the way back.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserFixture, startSetup } from './flows.mjs';

const fx = browserFixture();
const RENEWING = 'Bağlantı yenileniyor…';
const AWAY = 'Telefon bilgisayarda görünmüyor: kablosu çıkmış olabilir. Telefonu yeniden tak ve kilidini aç; geri gelince kurulum kaldığı yerden sürer.';
const LOST = 'Telefonla bağlantı bir dakika içinde geri gelmedi ve kurulum durdu. Telefonun kablosunu (ya da Wi-Fi bağlantısını) kontrol edip kurulumu yeniden başlat: yedekler telefonda duruyor, kurulum kaldığı yerden devam eder.';

// What still moves on the page: spinners shown, and shown elements whose animation runs.
const moving = (w) => w.page.evaluate(() => [...document.querySelectorAll('*')]
  .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden')
  .filter((el) => el.classList.contains('spinner') || getComputedStyle(el).animationName !== 'none')
  .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`));

// The visible buttons of the screen shown, by their text key, each with whether it sits in the
// screen's own row of buttons at its foot.
const buttons = (w) => w.page.evaluate(() => {
  const screen = [...document.querySelectorAll('[data-screen]')].find((s) => !s.hidden);
  return [...document.querySelectorAll('button[data-i18n]')]
    .filter((b) => b.getClientRects().length > 0 && !b.closest('.sidebar, .titlebar, .tools'))
    .map((b) => `${b.dataset.i18n}${screen.contains(b) && b.closest('.actions') ? '' : ' (outside the screen\'s row)'}`);
});

const activeFlags = async (w) => (await w.calls('set_provisioning_active')).map((c) => c.args.active);

// Where a run can be when its phone goes: the events that bring the screen to that point.
const AT = {
  accounts: [['account-scan-update', { phase: 'waitingManual', message: 'Google hesabını elle kaldır.', accounts: [{ label: 'ayse@gmail.com', status: 'inProgress' }] }]],
  devowner: [
    ['device-owner-step', { index: 0, status: 'done' }],
    ['device-owner-step', { index: 1, status: 'done' }],
    ['device-owner-step', { index: 2, status: 'running' }],
  ],
  restore: [
    ['restore-step', { index: 0, status: 'done' }],
    ['restore-step', { index: 1, status: 'running', done: 1, total: 3 }],
    ['restore-step', { index: 2, status: 'running' }],
  ],
};

describe('a phone away mid-run', () => {
  test('the line counts down with the core and goes once the phone is back', () => fx.run({}, async (w) => {
    await startSetup(w);
    await w.emit('connection-status', { phase: 'renewing', message: RENEWING });
    assert.equal(await w.visible('#connection-left'), false, 'no count before the core sends one');
    await w.emit('connection-status', { phase: 'renewing', message: RENEWING, secondsLeft: 59 });
    assert.equal(await w.text('#connection-left'), 'Telefon 59 sn içinde geri gelmezse kurulum durur.');
    await w.emit('connection-status', { phase: 'renewing', message: AWAY, secondsLeft: 42 });
    assert.equal(await w.text('#connection-line'), AWAY);
    assert.equal(await w.text('#connection-left'), 'Telefon 42 sn içinde geri gelmezse kurulum durur.');
    // The page does not count by itself: the core's clock decides.
    await w.advance(5000);
    assert.equal(await w.text('#connection-left'), 'Telefon 42 sn içinde geri gelmezse kurulum durur.');
    for (const odd of [-1, 1.5, '7', null, 1e300]) {
      await w.emit('connection-status', { phase: 'renewing', message: AWAY, secondsLeft: odd });
      assert.equal(await w.visible('#connection-left'), false, `secondsLeft ${odd}`);
    }
    await w.emit('connection-status', { phase: 'renewing', message: AWAY, secondsLeft: 3 });
    await w.emit('connection-status', { phase: 'renewed', message: '' });
    assert.equal(await w.visible('#connection-line'), false);
    assert.equal(await w.visible('#connection-left'), false);
    assert.equal(await w.screen(), 'screen-accounts');
  }));

  test('in English, the core\'s words and the count', () => fx.run({ storage: { 'tv-lang': 'en' } }, async (w) => {
    await startSetup(w);
    await w.emit('connection-status', { phase: 'renewing', message: AWAY, secondsLeft: 7 });
    assert.equal(await w.text('#connection-line'), 'The computer does not see the phone: its cable may have come out. Plug the phone in again and unlock it; once it is back, the setup carries on where it was.');
    assert.equal(await w.text('#connection-left'), 'If the phone is not back within 7 s, the setup stops.');
  }));

  for (const [screen, events] of Object.entries(AT)) {
    test(`stopped on the ${screen} screen: nothing turns and the way back sits in the screen's row`, () => fx.run({}, async (w) => {
      await startSetup(w);
      for (const [name, payload] of events) await w.emit(name, payload);
      assert.equal(await w.screen(), `screen-${screen}`);
      assert.notDeepEqual(await moving(w), [], 'something turns while the run goes');
      await w.emit('connection-status', { phase: 'renewing', message: AWAY, secondsLeft: 1 });
      await w.emit('connection-status', { phase: 'lost', message: LOST });

      assert.equal(await w.screen(), `screen-${screen}`, 'the screen it stopped on stays');
      const title = `#screen-${screen} > h1`;
      assert.equal(await w.text(title), 'Kurulum durdu.');
      assert.equal(await w.shows(`screen-${screen}`, 'Kurulum sürüyor'), false, 'nothing says the setup goes on');
      assert.equal(await w.text('#connection-line'), LOST);
      assert.equal(await w.visible('#connection-left'), false);
      assert.deepEqual(await moving(w), []);
      assert.deepEqual(await buttons(w), ['connection.back']);
      if (screen === 'accounts') {
        assert.equal(await w.visible('#accounts-status'), false, 'the status that speaks of the next step is gone');
      } else {
        assert.ok((await w.page.locator(`#screen-${screen} .task.is-stopped`).count()) > 0);
        assert.ok(await w.shows(`screen-${screen}`, screen === 'devowner' ? 'Durdu' : '–'));
      }
      // Nothing is left to guard: the window closes at once.
      assert.equal((await activeFlags(w)).at(-1), false);
      // A late event of the stopped run changes nothing.
      await w.emit('device-owner-step', { index: 3, status: 'running' });
      assert.equal(await w.screen(), `screen-${screen}`);
      assert.deepEqual(await moving(w), []);

      await w.press('connection.back');
      assert.equal(await w.screen(), 'screen-finish');
      assert.equal(await w.count('cancel_provisioning'), 1);
      // A new start shows a run that goes again: its own buttons, no trace of the stop.
      await w.press('finish.submit');
      assert.equal(await w.screen(), 'screen-accounts');
      assert.deepEqual(await buttons(w), ['common.back']);
      assert.equal(await w.visible('#connection-line'), false);
      assert.equal(await w.text('#screen-accounts > h1'), 'Telefon hazırlanıyor…');
      assert.ok(await w.visible('#accounts-status'));
      await w.emit('device-owner-step', { index: 0, status: 'running' });
      assert.equal(await w.text('#screen-devowner > h1'), 'Telefon ayarlanıyor…');
      assert.ok(await w.shows('screen-devowner', 'Kurulum sürüyor'));
      assert.equal(await w.page.locator('.task.is-stopped').count(), 0);
      assert.deepEqual(await buttons(w), ['common.back']);
    }));
  }

  for (const lang of ['tr', 'en']) {
    for (const theme of ['light', 'dark']) {
      test(`the count and the stop look right (${lang}, ${theme})`, () => fx.run({ storage: { 'tv-lang': lang, 'tv-theme': theme } }, async (w) => {
        await startSetup(w);
        for (const [name, payload] of AT.devowner) await w.emit(name, payload);
        await w.emit('connection-status', { phase: 'renewing', message: AWAY, secondsLeft: 42 });
        await w.shot(`unplug-count-${lang}-${theme}`);
        await w.emit('connection-status', { phase: 'lost', message: LOST });
        await w.shot(`unplug-stopped-${lang}-${theme}`);
        assert.deepEqual(await moving(w), []);
      }));
    }
  }
});
