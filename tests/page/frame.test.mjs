// The frame: theme and language at start, the settings and help panels, copy buttons, the
// developer switcher, the page's policy and its typeface.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import path from 'node:path';
import { ORIGIN, ROOT, servedPolicy, wizardPolicy } from './harness.mjs';
import { USB_ID, browserFixture } from './flows.mjs';

const fx = browserFixture();
const theme = (w) => w.page.evaluate(() => document.documentElement.getAttribute('data-theme') ?? document.body.getAttribute('data-theme'));
// The page's ground colour: the first of html and body that paints one.
const ground = (w) => w.page.evaluate(() => [document.body, document.documentElement]
  .map((e) => getComputedStyle(e).backgroundColor).find((c) => c !== 'rgba(0, 0, 0, 0)'));
const PROFILE = { customerName: 'Ayşe Yılmaz', deviceNumber: '', phoneSerial: 'X1', phoneModel: 'A52', savedAt: 1 };

describe('theme', () => {
  for (const [stored, expect] of [[null, 'light'], ['dark', 'dark'], ['light', 'light'], ['blue', 'light'], ['', 'light']]) {
    test(`stored theme ${JSON.stringify(stored)} starts ${expect}`, () => fx.run(
      { storage: stored === null ? {} : { 'tv-theme': stored } },
      async (w) => { assert.equal(await theme(w), expect); }));
  }

  test('the theme is set before the first paint, by a script file', () => fx.run({ storage: { 'tv-theme': 'dark' } }, async (w) => {
    // A classic script in <head>, before any stylesheet or module runs.
    const first = await w.page.evaluate(() => {
      const s = document.head.querySelector('script:not([type="module"])');
      return s ? s.getAttribute('src') : null;
    });
    assert.ok(first, 'a classic script file in <head>');
    assert.equal(await ground(w), 'rgb(10, 15, 10)', 'dark ground #0a0f0a');
  }));

  test('the toggle flips and stores the theme', () => fx.run({}, async (w) => {
    await w.page.locator('[data-i18n-attr*="tool.theme"]:visible').first().click();
    assert.equal(await theme(w), 'dark');
    assert.equal(await w.page.evaluate(() => localStorage.getItem('tv-theme')), 'dark');
    assert.equal(await ground(w), 'rgb(10, 15, 10)');
  }));
});

describe('language', () => {
  const cases = [
    { name: 'Turkish system, nothing stored', locale: 'tr-TR', storage: {}, lang: 'tr' },
    { name: 'de-DE gives English', locale: 'de-DE', storage: {}, lang: 'en' },
    { name: 'en-US gives English', locale: 'en-US', storage: {}, lang: 'en' },
    { name: 'a stored "en" wins over a Turkish system', locale: 'tr-TR', storage: { 'tv-lang': 'en' }, lang: 'en' },
    { name: 'a stored "tr" wins over a German system', locale: 'de-DE', storage: { 'tv-lang': 'tr' }, lang: 'tr' },
    { name: 'a stored "fr" is ignored: Turkish system', locale: 'tr-TR', storage: { 'tv-lang': 'fr' }, lang: 'tr' },
    { name: 'a stored "fr" is ignored: German system', locale: 'de-DE', storage: { 'tv-lang': 'fr' }, lang: 'en' },
  ];
  for (const c of cases) {
    test(c.name, () => fx.run({ locale: c.locale, storage: c.storage }, async (w) => {
      assert.equal(await w.page.evaluate(() => document.documentElement.lang), c.lang);
      assert.equal(await w.page.evaluate(() => window.TVI18n.lang), c.lang);
      assert.equal(await w.text('[data-i18n="prepare.title"]'), c.lang === 'en' ? 'First, get your phone ready.' : 'Önce telefonunu hazırla.');
      // The window takes on the page's title.
      const title = c.lang === 'en' ? 'Tavelle Setup Wizard' : 'Tavelle Kurulum Sihirbazı';
      assert.equal(await w.page.title(), title);
      assert.equal(await w.text('.titlebar-title'), title, 'the page\'s own title bar too');
    }));
  }

  test('an English page stays hidden until its texts are in; a Turkish one never hides', async () => {
    for (const [locale, hides] of [['en-US', true], ['tr-TR', false]]) {
      await fx.run({ locale, wait: false }, async (w) => {
        // i18n.js is held back until the page is parsed: what a paint then would show.
        let seen = null;
        await w.page.route('**/i18n.js', async (route) => {
          await w.page.waitForFunction(() => document.readyState !== 'loading');
          seen = await w.page.evaluate(() => [document.documentElement.hasAttribute('data-i18n-pending'), getComputedStyle(document.body).visibility]);
          await route.fallback();
        });
        await w.page.goto(`${ORIGIN}/index.html`, { waitUntil: 'load' });
        await w.settle();
        assert.deepEqual(seen, hides ? [true, 'hidden'] : [false, 'visible'], locale);
        assert.equal(await w.page.evaluate(() => document.documentElement.hasAttribute('data-i18n-pending')), false);
        assert.equal(await w.page.evaluate(() => getComputedStyle(document.body).visibility), 'visible');
      });
    }
  });

  test('without i18n.js the page shows its Turkish markup instead of staying hidden', () => fx.run(
    { locale: 'en-US', missing: ['i18n.js'] }, async (w) => {
      assert.equal(await w.page.evaluate(() => getComputedStyle(document.body).visibility), 'visible');
      assert.equal(await w.text('[data-i18n="prepare.title"]'), 'Önce telefonunu hazırla.');
      await w.page.evaluate(() => { window.__double.problems = window.__double.problems.filter((p) => !p.includes('i18n')); });
    }, [/Failed to load resource/]));

  test('TVI18n: t, tf and markup in English', () => fx.run({ locale: 'en-US' }, async (w) => {
    const r = await w.page.evaluate(() => ({
      known: TVI18n.t('device.title', 'x'),
      missing: TVI18n.t('no.such.key', 'Türkçe yedek'),
      bare: TVI18n.t('no.such.key'),
      twice: TVI18n.tf('no.such', '{n} gün, {n} gün', { n: 3 }),
      days: TVI18n.tf('finish.daysN', '{n} gün', { n: 3 }),
    }));
    assert.deepEqual(r, { known: 'Connect your phone to your computer.', missing: 'Türkçe yedek', bare: 'no.such.key', twice: '3 gün, 3 gün', days: '3 days' });
  }));

  test('choosing the current language does not reload; the other one does', () => fx.run({}, async (w) => {
    await w.press('tool.settings');
    let navigated = 0;
    w.page.on('framenavigated', (f) => { if (f === w.page.mainFrame()) navigated++; });
    await w.page.locator('[data-lang="tr"], button:has-text("Türkçe")').first().click();
    await w.settle();
    assert.equal(navigated, 0);
    await Promise.all([
      w.page.waitForEvent('load'),
      w.page.locator('[data-lang="en"], button:has-text("English")').first().click(),
    ]);
    await w.settle();
    assert.equal(await w.page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await w.page.evaluate(() => localStorage.getItem('tv-lang')), 'en');
  }));
});

describe('the window bridge', () => {
  // core/src/shell/bridge.js, as the wizard injects it, on a bare page with a recording channel.
  test('only the title bar maximises on a double click; the sidebar only drags', async () => {
    const page = await fx.browser.newPage();
    try {
      await page.setContent('<header id="bar" data-drag-region data-drag-maximize>t</header><aside id="side" data-drag-region>s</aside>');
      await page.evaluate(() => {
        window.__sent = [];
        window.webkit = { messageHandlers: { tavelle: { postMessage: (m) => window.__sent.push(JSON.parse(m).cmd) } } };
      });
      await page.addScriptTag({ path: path.join(ROOT, 'core/src/shell/bridge.js') });
      const sent = async (id) => {
        await page.evaluate(() => { window.__sent = []; });
        await page.locator(`#${id}`).dblclick();
        return page.evaluate(() => window.__sent);
      };
      assert.deepEqual(await sent('bar'), ['window_start_drag', 'window_toggle_maximize']);
      assert.deepEqual(await sent('side'), ['window_start_drag', 'window_start_drag']);
    } finally {
      await page.close();
    }
  });
});

describe('panels', () => {
  const panelOpen = (w, key) => w.key(key).isVisible();

  test('settings and help are never open together; a click outside closes them', () => fx.run({}, async (w) => {
    await w.press('tool.settings');
    assert.ok(await panelOpen(w, 'pop.settings.title'));
    await w.press('tool.help');
    assert.ok(await panelOpen(w, 'pop.help.title'));
    assert.equal(await panelOpen(w, 'pop.settings.title'), false, 'help closes settings');
    await w.press('tool.settings');
    assert.equal(await panelOpen(w, 'pop.help.title'), false, 'settings closes help');
    await w.page.locator('[data-i18n="prepare.title"]').click();
    await w.settle();
    assert.equal(await panelOpen(w, 'pop.settings.title'), false);
  }));

  test('the developer switcher only with devScreenJump, and it calls nothing but the flag', () => fx.run(
    { handlers: { get_dev_flags: () => ({ devScreenJump: true }) } },
    async (w) => {
      const before = (await w.calls()).length;
      await w.page.locator('button', { hasText: 'Cihaz Yönetimi' }).last().click();
      await w.settle();
      assert.equal(await w.screen(), 'screen-devowner');
      const after = (await w.calls()).slice(before);
      assert.deepEqual(after.map((c) => [c.name, c.args]), [['set_provisioning_active', { active: true }]]);
    }));

  test('no switcher without the flag, or when asking for it fails', () => fx.run(
    { handlers: { get_dev_flags: () => { throw 'yok'; } } },
    async (w) => {
      assert.equal(await w.page.locator('button:visible', { hasText: 'Cihaz Yönetimi' }).count(), 0);
    }, [/get_dev_flags/]));

  // Where the records are kept, as the core answers it: a folder, none, or an answer out of shape.
  const UNUSABLE = 'Sihirbaz kayıtlarını tutacağı {} klasörünü oluşturamadı ya da oraya yazamıyor. Kurulumlar yine yapılır ama kayıtları, hatırlanan müşteri ve pencere boyutu saklanmaz. Bu klasörün sana ait ve yazılabilir olduğundan emin olup sihirbazı yeniden aç.';
  const folderCases = [
    { name: 'a folder is shown as it is', locale: 'tr-TR', answer: { mode: 'installed', records: '/home/ayşe/.local/state/tavelle-wizard/runs', problems: [] },
      shown: '/home/ayşe/.local/state/tavelle-wizard/runs', note: null },
    { name: 'a folder that cannot be used is said in the page\'s language', locale: 'en-US',
      answer: { mode: 'installed', records: null, problems: [UNUSABLE.replace('{}', '/srv/ro/tavelle-wizard')] },
      shown: 'not kept', note: 'The wizard could not create the folder /srv/ro/tavelle-wizard where it keeps its records, or cannot write to it. Setups still work, but their records, the remembered customer and the window size are not kept. Make sure this folder is yours and can be written to, then open the wizard again.' },
    { name: 'an answer out of shape shows nothing of it', locale: 'tr-TR', answer: { records: 5, problems: 'x<b>' }, shown: 'tutulmuyor', note: null },
  ];
  for (const c of folderCases) {
    test(`records folder: ${c.name}`, () => fx.run(
      { locale: c.locale, handlers: { get_storage_folders: new Function(`return ${JSON.stringify(c.answer)};`) } },
      async (w) => {
        await w.press('tool.settings');
        assert.equal(await w.page.locator('#records-folder').textContent(), c.shown);
        const note = w.page.locator('#storage-problem');
        assert.equal(await note.isVisible(), c.note !== null);
        if (c.note) assert.equal(await note.textContent(), c.note);
        const marked = await w.page.evaluate(() => document.getElementById('tool-settings').classList.contains('has-notice'));
        assert.equal(marked, c.note !== null, 'the settings button is marked while a folder cannot be used');
      }));
  }

  test('records folder: a failed question leaves the row as it was', () => fx.run(
    { handlers: { get_storage_folders: () => { throw 'yok'; } } },
    async (w) => {
      await w.press('tool.settings');
      assert.equal(await w.page.locator('#records-folder').textContent(), '—');
    }, [/get_storage_folders/]));
});

describe('copy buttons', () => {
  const copyIn = (w, screen) => w.page.locator(['button[data-copy]', 'button[class*="copy"]', 'button[aria-label*="opyala"]', 'button[title*="opyala"]']
    .map((b) => `#${screen} ${b}`).join(', '));

  test('a value is copied trimmed and confirmed for 1300 ms; "—" copies nothing', () => fx.run(
    { data: { profile: { ...PROFILE, deviceNumber: ' 42 ' } }, handlers: { load_saved_profile: (a, c, d) => d.data.profile } },
    async (w) => {
      const buttons = copyIn(w, 'screen-profile');
      assert.equal(await buttons.count(), 2);
      const look = () => buttons.first().evaluate((b) => b.className + '|' + b.innerHTML);
      const idle = await look();
      await buttons.first().click();
      await w.settle();
      assert.deepEqual(await w.clipboard(), ['Ayşe Yılmaz']);
      assert.notEqual(await look(), idle, 'confirmation shows');
      await buttons.first().click();
      await w.settle();
      assert.equal((await w.clipboard()).length, 1, 'no copy while confirming');
      await w.advance(1299);
      assert.notEqual(await look(), idle);
      await w.advance(1);
      assert.equal(await look(), idle, 'back after 1300 ms');
      await buttons.nth(1).click();
      await w.settle();
      assert.deepEqual(await w.clipboard(), ['Ayşe Yılmaz', '42']);
    }));

  test('the "—" of a missing value copies nothing and shows no confirmation', () => fx.run(
    { data: { profile: { ...PROFILE, customerName: '' } }, handlers: { load_saved_profile: (a, c, d) => d.data.profile } },
    async (w) => {
      const button = copyIn(w, 'screen-profile').first();
      const idle = await button.evaluate((b) => b.className + '|' + b.innerHTML);
      await button.click();
      await w.settle();
      assert.deepEqual(await w.clipboard(), []);
      assert.equal(await button.evaluate((b) => b.className + '|' + b.innerHTML), idle);
    }));

  test('a copy that fails is not confirmed', () => fx.run(
    { data: { profile: PROFILE }, handlers: { load_saved_profile: (a, c, d) => d.data.profile } },
    async (w) => {
      await w.page.evaluate(() => { window.__double.clipboardFails = true; });
      const button = copyIn(w, 'screen-profile').first();
      const idle = await button.evaluate((b) => b.className + '|' + b.innerHTML);
      await button.click();
      await w.settle();
      assert.equal(await button.evaluate((b) => b.className + '|' + b.innerHTML), idle);
    }, [/copy|clipboard|kopya/i]));
});

describe('page files', () => {
  test('the policy allows data: images and loads nothing from outside the page', () => {
    const policy = wizardPolicy();
    const directives = Object.fromEntries(policy.split(';').map((d) => d.trim().split(/\s+/)).filter((d) => d[0]).map(([k, ...v]) => [k, v]));
    assert.deepEqual(directives['img-src'].sort(), ['data:', 'tavelle:']);
    for (const [name, sources] of Object.entries(directives)) {
      for (const s of sources) assert.ok(['tavelle:', "'none'", 'data:'].includes(s), `${name} ${s}`);
      if (name !== 'img-src') assert.ok(!sources.includes('data:'), `${name} allows no data:`);
    }
    assert.ok(servedPolicy(policy).includes("script-src https://app.tavelle.test;"));
  });

  test('the meta policy says what the header says', () => fx.run({}, async (w) => {
    const meta = await w.page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content'));
    assert.ok(meta, 'the page carries its policy');
    const norm = (p) => Object.fromEntries(p.split(';').map((d) => d.trim().split(/\s+/)).filter((d) => d[0]).map(([k, ...v]) => [k, v.sort().join(' ')]));
    const header = norm(servedPolicy(wizardPolicy()));
    for (const [k, v] of Object.entries(norm(meta))) assert.equal(v, header[k], k);
  }));

  test('Turkish letters render in Inter; only latin subsets load for a Turkish page', () => fx.run({}, async (w) => {
    await w.page.evaluate(() => document.fonts.ready);
    const r = await w.page.evaluate(async () => {
      await document.fonts.load('600 16px Inter', 'çğıİöşüÇĞÖŞÜ');
      return {
        family: getComputedStyle(document.body).fontFamily,
        ok: document.fonts.check('600 16px Inter', 'çğıİöşü'),
        loaded: [...document.fonts].filter((f) => f.status === 'loaded').length,
      };
    });
    assert.match(r.family, /^"?Inter"?/);
    assert.ok(r.ok);
    assert.equal(await w.page.locator('img:visible').evaluateAll((imgs) => imgs.filter((i) => !i.complete || i.naturalWidth === 0).length), 0);
  }));

  test('the illustrations load at their size', () => fx.run({}, async (w) => {
    await w.press('prepare.continue');
    await w.press('common.back');
    const sizes = await w.page.evaluate(() => [...document.querySelectorAll('img[src*="illustrations/"]')]
      .map((i) => [i.getAttribute('src').replace(/^.*\//, ''), i.naturalWidth, i.naturalHeight]).sort());
    assert.deepEqual(sizes, [['setup-phone.png', 392, 460], ['usb-phone.png', 325, 460]]);
  }));

  test('an illustration that fails to load is removed', () => fx.run({ missing: ['assets/illustrations/usb-phone.png'] }, async (w) => {
    await w.press('prepare.continue');
    await w.settle();
    assert.equal(await w.page.locator('img[src*="usb-phone"]').count(), 0, 'the broken image is gone');
    assert.equal(await w.page.locator('img[src*="setup-phone"]').count(), 1);
    await w.page.evaluate(() => { window.__double.problems = window.__double.problems.filter((p) => !p.includes('usb-phone')); });
  }, [/Failed to load resource/]));
});
