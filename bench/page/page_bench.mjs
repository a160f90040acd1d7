// The page's own speed in headless chromium, served and bridged as in the browser tests:
//   1. navigation to an interactive preparation screen (median of 20 loads; target <= 150 ms),
//      with the page's files in the browser's memory cache, as the wizard serves them from memory
//      through its in-process scheme; and each file fetched over loopback HTTP, where most of the
//      time goes to 45 socket round trips through the browser's network service
//   2. rendering a list of 300 apps (every one of 10 renders within 100 ms) and of 1,000 apps
//      (median of 10 within 200 ms)
//   3. layout shift when a new QR code replaces the old one (target 0)
// The page comes from a loopback HTTP server with the wizard's policy (the browser tests' route
// handler sends every file through the test process, which the wizard's in-process scheme handler
// does not; the start-up through that route handler is printed as well, for comparison).
// Run from the repository: node bench/page/page_bench.mjs   (after npm ci --prefix tests/page)
// `--smoke`: one short pass through every row, which proves the bench still runs (the test
// command runs it so); its figures mean nothing. `--list`: only the rows of the app list.
import { launch, openWizard, startPageServer } from '../../tests/page/harness.mjs';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n ${xs.length})`;

// Marks, in page time since navigation start, the first frame in which the preparation screen is
// shown, the page has asked for the remembered profile (its buttons are connected by then) and has
// its answer to whether a run is under way (the one round trip a start waits for).
const interactiveProbe = `(() => {
  const check = () => {
    const screen = document.getElementById('screen-prepare');
    const calls = window.__double ? window.__double.calls : [];
    const asked = calls.some((c) => c.name === 'load_saved_profile') &&
      calls.some((c) => c.name === 'get_provisioning_state' && c.settled);
    if (screen && screen.getClientRects().length && asked) { window.__interactiveAt = performance.now(); return; }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
})();`;

let origin; // the loopback server's
let cachedOrigin; // the same files, which the browser may keep

// Loads with every file already in the browser's memory cache: one context, primed by a first
// load, then `runs` navigations to the page, each a new document that runs the page afresh.
async function startupFromMemory(browser, runs = 20) {
  const w = await openWizard(browser, { clock: false, wait: false, origin: cachedOrigin });
  await w.page.addInitScript(interactiveProbe);
  const times = [];
  for (let i = 0; i < runs + 1; i++) {
    await w.page.goto(`${cachedOrigin}/index.html`);
    await w.page.waitForFunction(() => window.__interactiveAt !== undefined, null, { timeout: 10000 });
    if (i > 0) times.push(await w.page.evaluate(() => window.__interactiveAt));
  }
  await w.close();
  return times;
}

async function startup(browser, runs = 20, routed = false) {
  const times = [];
  for (let i = 0; i < runs + 1; i++) {
    const w = await openWizard(browser, { clock: false, wait: false, origin: routed ? undefined : origin });
    await w.page.addInitScript(interactiveProbe);
    await w.page.goto(`${routed ? 'https://app.tavelle.test' : origin}/index.html`);
    await w.page.waitForFunction(() => window.__interactiveAt !== undefined, null, { timeout: 10000 });
    const t = await w.page.evaluate(() => window.__interactiveAt);
    if (i > 0) times.push(t); // the first load warms the browser's caches of the process
    await w.close();
  }
  return times;
}

function appList(n) {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  return Array.from({ length: n }, (_, i) => ({ pkg: `com.example.app${i}`, name: `Uygulama ${i} ${'ğüşıöç'.slice(0, i % 6)}`, known: i % 3 === 0, icon: png }));
}

// From the moment list_apps answers to the next frame after the `count` tiles are in the page.
async function listRender(browser, runs = 10, count = 300) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const w = await openWizard(browser, {
      clock: false,
      origin,
      data: { apps: appList(count), device: { id: 'R58M123ABC', model: 'A52' } },
      handlers: {
        poll_device_connection: (a, c, d) => ({ state: 'Found', deviceId: d.data.device.id, model: d.data.device.model }),
        list_apps: (a, c, d) => {
          d.listAnsweredAt = performance.now();
          return d.data.apps;
        },
      },
    });
    await w.press('prepare.continue');
    await w.page.waitForSelector('[data-i18n="device.confirm"]:visible');
    await w.page.evaluate((n) => {
      const done = () => {
        if (document.querySelectorAll('#screen-apps input[type="checkbox"]').length >= n) {
          requestAnimationFrame(() => { window.__listAt = performance.now(); });
          return;
        }
        requestAnimationFrame(done);
      };
      requestAnimationFrame(done);
    }, count);
    await w.press('device.confirm');
    await w.page.waitForFunction(() => window.__listAt !== undefined, null, { timeout: 10000 });
    times.push(await w.page.evaluate(() => window.__listAt - window.__double.listAnsweredAt));
    await w.close();
  }
  return times;
}

// Layout shift while "Kodu yenile" replaces one code with another, by the browser's own measure.
async function qrShift(browser) {
  const w = await openWizard(browser, {
    clock: false,
    origin,
    handlers: {
      wireless_qr_start: (a, c) => ({
        svg: `<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${29 + 4 * c.n} ${29 + 4 * c.n}"><rect width="100%" height="100%" fill="#fff"/><path d="M2 2h7v7H2z"/></svg>`,
        name: 'N' + c.n, password: 'P',
      }),
    },
  });
  await w.press('prepare.continue');
  await w.press('conn.wireless.title');
  await w.page.waitForTimeout(300);
  await w.page.evaluate(() => {
    window.__shift = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (!e.hadRecentInput) window.__shift += e.value;
    }).observe({ type: 'layout-shift', buffered: false });
  });
  for (let i = 0; i < 5; i++) {
    await w.page.locator('[data-i18n="wl.qr.refresh"]:visible').first().dispatchEvent('click');
    await w.page.waitForTimeout(200);
  }
  const shift = await w.page.evaluate(() => window.__shift);
  await w.close();
  return shift;
}

const smoke = process.argv.includes('--smoke');
const runs = (n) => (smoke ? 1 : n);
const listOnly = process.argv.includes('--list');

const browser = await launch();
const server = await startPageServer();
const cachedServer = await startPageServer({ cacheable: true });
origin = server.origin;
cachedOrigin = cachedServer.origin;
try {
  if (!listOnly) {
    const m = await startupFromMemory(browser, runs(20));
    console.log(`navigation to interactive preparation screen, files from memory: ${fmt(m)}  (target <= 150 ms)`);
    const s = await startup(browser, runs(20));
    console.log(`  the same, each file over loopback HTTP in a new browser context: ${fmt(s)}`);
    const r = await startup(browser, runs(10), true);
    console.log(`  the same through the tests' route handler: ${fmt(r)}`);
  }
  const l = await listRender(browser, runs(10));
  console.log(`rendering 300 apps: ${fmt(l)}  (target: every render <= 100 ms)`);
  const k = await listRender(browser, runs(10), 1000);
  console.log(`rendering 1000 apps: ${fmt(k)}  (target: median <= 200 ms)`);
  if (!listOnly) {
    const q = await qrShift(browser);
    console.log(`layout shift over 5 QR code replacements: ${q.toFixed(4)}  (target 0)`);
  }
} finally {
  await browser.close();
  await server.close();
  await cachedServer.close();
}
