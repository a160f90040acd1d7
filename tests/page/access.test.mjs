// Keyboard and screen-reader use: the connection methods as a radio group, the side panels' focus,
// the labels of fields, and axe-core over every screen and panel in both themes and languages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { browserFixture, startSetup, toDevice } from './flows.mjs';

const fx = browserFixture();
const here = path.dirname(fileURLToPath(import.meta.url));
const AXE = fs.readFileSync(path.join(here, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

const focusedId = (w) => w.page.evaluate(() => document.activeElement?.id ?? '');

describe('keyboard', () => {
  test('the connection methods are one named radio group that the arrow keys move through', () => fx.run({}, async (w) => {
    await toDevice(w);
    const group = w.page.getByRole('radiogroup', { name: 'Bağlantı yöntemi' });
    assert.equal(await group.getByRole('radio').count(), 2);
    const tabStops = () => w.page.evaluate(() => ['conn-wired', 'conn-wireless'].map((id) => document.getElementById(id).tabIndex));
    assert.deepEqual(await tabStops(), [0, -1], 'one tab stop: the chosen method');
    await w.page.locator('#conn-wired').focus();
    await w.page.keyboard.press('ArrowRight');
    await w.settle();
    assert.equal(await focusedId(w), 'conn-wireless');
    assert.equal(await w.page.locator('#conn-wireless').getAttribute('aria-checked'), 'true');
    assert.equal(await w.count('wireless_qr_start'), 1, 'the arrow chooses the method');
    assert.deepEqual(await tabStops(), [-1, 0]);
    await w.page.keyboard.press('ArrowDown');
    await w.settle();
    assert.equal(await focusedId(w), 'conn-wired', 'the arrows wrap around');
    assert.equal(await w.page.locator('#conn-wired').getAttribute('aria-checked'), 'true');
    await w.page.keyboard.press('ArrowUp');
    await w.settle();
    assert.equal(await focusedId(w), 'conn-wireless');
  }));

  for (const [tool, panel, first] of [['tool-settings', 'panel-settings', 'button'], ['tool-help', 'panel-help', 'a']]) {
    test(`${panel}: opening moves focus into it; Escape closes it and focus returns to its button`, () => fx.run({}, async (w) => {
      await w.page.locator(`#${tool}`).focus();
      await w.page.keyboard.press('Enter');
      await w.settle();
      assert.ok(await w.visible(`#${panel}`));
      const inside = await w.page.evaluate(([p, tag]) => {
        const el = document.activeElement;
        return document.getElementById(p).contains(el) && el.localName === tag;
      }, [panel, first]);
      assert.ok(inside, 'focus is on the panel\'s first control');
      await w.page.keyboard.press('Escape');
      await w.settle();
      assert.equal(await w.visible(`#${panel}`), false);
      assert.equal(await focusedId(w), tool);
    }));
  }
});

describe('labels', () => {
  test('the reconnect address field has a label', () => fx.run({}, async (w) => {
    await startSetup(w, { device: { id: '192.168.1.42:39455', model: 'A52' } });
    await w.emit('reboot-status', { phase: 'manualReconnect', secondsLeft: null });
    const field = w.page.locator('#screen-devowner').getByLabel('Telefonda "Kablosuz hata ayıklama" ana ekranındaki IP ve bağlantı noktası');
    assert.equal(await field.count(), 1);
    assert.equal(await field.getAttribute('id'), 'reconnect-addr');
  }));
});

// axe-core is evaluated in the page through the test's own channel (the page's policy would refuse
// it as a script file from outside the page folder); it reads the page, it changes nothing.
describe('axe-core', () => {
  const SCREENS = ['prepare', 'device', 'profile', 'apps', 'finish', 'accounts', 'devowner', 'restore', 'done'];
  const VIEWS = [...SCREENS.map((s) => ({ screen: s })), { screen: 'prepare', panel: 'tool-settings' },
    { screen: 'prepare', panel: 'tool-help' }, { screen: 'devowner', dialog: true }];

  for (const lang of ['tr', 'en']) {
    for (const theme of ['light', 'dark']) {
      test(`no serious or critical violation: ${lang}, ${theme}`, () => fx.run(
        { clock: false, storage: { 'tv-lang': lang, 'tv-theme': theme } },
        async (w) => {
          await w.page.evaluate(AXE);
          const found = [];
          for (const view of VIEWS) {
            const problems = await w.page.evaluate(async (v) => {
              const { showScreen } = await import('./js/flow.js');
              showScreen(v.screen);
              if (v.panel) document.getElementById(v.panel).click();
              if (v.dialog) document.getElementById('close-dialog').showModal();
              // The reboot's reconnect box and the result's notes are shown as a run would show them.
              document.getElementById('devowner-reconnect').hidden = v.screen !== 'devowner';
              const res = await window.axe.run(document, { resultTypes: ['violations'] });
              if (v.dialog) document.getElementById('close-dialog').close();
              if (v.panel) document.getElementById(v.panel).click();
              return res.violations
                .filter((x) => x.impact === 'serious' || x.impact === 'critical')
                .map((x) => `${x.id} (${x.impact}): ${x.nodes.map((n) => n.target.join(' ')).join(', ')}`);
            }, view);
            for (const p of problems) found.push(`${view.screen}${view.panel ? '+' + view.panel : ''}${view.dialog ? '+dialog' : ''}: ${p}`);
          }
          assert.deepEqual(found, []);
        }));
    }
  }
});
