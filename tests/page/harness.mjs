// The page under Debian's chromium, served the way the wizard serves it, with the wizard replaced
// by a bridge double that records every call and plays events.
//
// Serving. Chromium cannot load a page from the wizard's own `tavelle:` scheme, so every request
// goes through a route handler on the made-up origin https://app.tavelle.test, which answers from
// src/ with the wizard's MIME types and its Content-Security-Policy. The policy is read from
// core/src/shell/page_source.hpp at test time; its only change is that the source `tavelle:` is
// written as `https://app.tavelle.test` (in the header and in the page's own meta tag), which is
// exactly the one origin the page is served from, as `tavelle:` is in the wizard. Nothing else of
// the policy is touched, so a policy fault (an inline script, a missing `data:`) shows here.
// Any request that is not for a file of the page folder is answered with an error and fails the
// test, as do console errors, uncaught exceptions and policy violations.
//
// Time. The page's clock is playwright's fake clock, installed before the page loads: the 2 s
// device polls, the QR polls and the copy confirmation run when a test advances the clock, never
// on the machine's own time.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
export const PAGE_DIR = process.env.TAVELLE_PAGE_DIR || path.join(ROOT, 'src'); // another copy of the page, for a benchmark
export const ORIGIN = 'https://app.tavelle.test';
export const START_URL = `${ORIGIN}/index.html`;
export const VIEWPORT = { width: 1000, height: 720 }; // the window's initial and minimum size

// Screenshots go to the build folder given by ctest, else to build/page-screenshots.
export const SHOT_DIR = process.env.TAVELLE_PAGE_SHOTS || path.join(ROOT, 'build', 'page-screenshots');

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export function launch() {
  const executablePath = process.env.TAVELLE_CHROMIUM || '/usr/bin/chromium';
  if (!fs.existsSync(executablePath)) {
    throw new Error(`${executablePath} is missing: scripts/install-deps.sh installs Debian's chromium`);
  }
  return chromium.launch({
    executablePath,
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// The policy the wizard sends with every file, as written in the shell's source.
export function wizardPolicy() {
  const header = fs.readFileSync(path.join(ROOT, 'core/src/shell/page_source.hpp'), 'utf8');
  const m = header.match(/kContentSecurityPolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/);
  if (!m) throw new Error('kContentSecurityPolicy not found in page_source.hpp');
  return [...m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((x) => x[1]).join('');
}

export function servedPolicy(policy, origin = ORIGIN) {
  return policy.replace(/(^|[\s;])tavelle:(?=[\s;]|$)/g, `$1${origin}`);
}

// The MIME types of core/src/shell/page_source.cpp.
const TYPES = {
  html: 'text/html', htm: 'text/html', js: 'text/javascript', mjs: 'text/javascript',
  css: 'text/css', json: 'application/json', map: 'application/json', svg: 'image/svg+xml',
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  ico: 'image/x-icon', woff: 'font/woff', woff2: 'font/woff2', ttf: 'font/ttf', otf: 'font/otf',
  wasm: 'application/wasm', txt: 'text/plain', mp3: 'audio/mpeg', wav: 'audio/wav',
};

function pageFile(url, origin = ORIGIN) {
  const u = new URL(url);
  if (u.origin !== origin) return null;
  let rel = decodeURIComponent(u.pathname).replace(/^\/+/, '');
  if (rel === '' || rel.endsWith('/')) rel += 'index.html';
  const file = path.resolve(PAGE_DIR, rel);
  if (!file.startsWith(PAGE_DIR + path.sep)) return null;
  return file;
}

// A page file as the wizard answers it: body and headers, with `tavelle:` in the policies
// written as `origin`.
function pageAnswer(file, origin, cacheControl = 'no-store') {
  let body = fs.readFileSync(file);
  const ext = path.extname(file).slice(1).toLowerCase();
  if (ext === 'html') {
    // The page's own meta policy names the wizard's scheme too: the same mapping as the header.
    body = Buffer.from(body.toString('utf8').replace(
      /(<meta[^>]+http-equiv=["']Content-Security-Policy["'][^>]*content=["'])([^"']*)/i,
      (_, head, p) => head + servedPolicy(p, origin)));
  }
  return {
    body,
    headers: {
      'Content-Type': TYPES[ext] ?? 'application/octet-stream',
      'Content-Security-Policy': servedPolicy(wizardPolicy(), origin),
      'Cache-Control': cacheControl,
    },
  };
}

// The page folder on a loopback HTTP server with an ephemeral port, for the benchmarks: the route
// handler answers every request through the test process, which costs each file a round trip the
// wizard's in-process scheme handler does not have. `cacheable` lets the browser keep the files
// (the benchmark's page loads from memory). Resolves to { origin, close() }.
export function startPageServer({ cacheable = false } = {}) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((req, res) => {
      const origin = `http://127.0.0.1:${server.address().port}`;
      const file = pageFile(origin + req.url, origin);
      if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404).end();
        return;
      }
      const { body, headers } = pageAnswer(file, origin, cacheable ? 'max-age=600' : 'no-store');
      res.writeHead(200, headers).end(body);
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      origin: `http://127.0.0.1:${server.address().port}`,
      close: () => new Promise((r) => server.close(r)),
    }));
  });
}

// ---------------------------------------------------------------------------------------------
// The bridge double, installed into the page before any of its scripts run. It keeps its state in
// window.__double: every call with its arguments, the fake clock's time and its answer; handlers
// per command (functions written in the tests and sent as source); held calls that a test answers
// later; the largest number of calls of one command outstanding at once; the page's listeners.

function doubleScript(setup) {
  return `(() => {
  'use strict';
  const setup = ${JSON.stringify(setup.data ?? {})};
  const HOLD = Symbol('hold');
  const d = {
    HOLD, data: setup, calls: [], handlers: {}, held: new Map(), listeners: new Map(),
    outstanding: {}, maxOutstanding: {}, counts: {}, problems: [], clipboard: [], clipboardFails: false,
  };
  const defaults = {
    load_saved_profile: () => null,
    get_dev_flags: () => ({ devScreenJump: false }),
    get_storage_folders: () => ({ mode: 'portable', records: '/opt/tavelle/runs', state: '/opt/tavelle', iconCache: '/opt/tavelle/icon_cache', configFiles: ['/opt/tavelle/config.json'], apkFolders: ['/opt/tavelle'], problems: [] }),
    get_cut_off_runs: () => [],
    dismiss_cut_off_run: () => true,
    get_provisioning_state: () => ({ running: false, serial: '', customerName: '', serverDeviceNumber: '', screen: null, accountScan: null, deviceOwnerSteps: ['', '', '', '', ''], deviceOwnerError: null, rebootStatus: null, restoreSteps: ['', '', '', ''], restoreDone: null, restoreTotal: null, result: null }),
    set_provisioning_active: () => null,
    poll_device_connection: () => ({ state: 'Waiting' }),
    get_device_friendly_name: () => '',
    // A phone's identity is its own; here, made from the serial the double was asked about.
    get_phone_setup: (a) => ({ identity: 'id:' + a.deviceId, launcherInstalled: true, deviceOwner: true }),
    // A phone with nothing in the way of a setup.
    check_phone: () => ({ ready: true, blockers: [], warnings: [], willClear: [] }),
    recheck_phone_now: () => null,
    wireless_qr_start: (a, c) => ({ svg: '<?xml version="1.0" encoding="UTF-8"?>\\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29"><rect width="29" height="29" fill="#fff"/><path d="M1 1h7v7H1z" fill="#000"/></svg>', name: 'ADB_WIFI_' + c.n, password: 'pw' + c.n }),
    wireless_qr_poll: () => ({ ok: false, wirelessId: null, error: 'QR henüz okutulmadı.' }),
    wireless_pair: () => ({ ok: true, wirelessId: null, error: null }),
    wireless_connect: () => ({ ok: true, wirelessId: '192.168.1.42:39455', error: null }),
    list_apps: () => [],
    extract_app_icon: () => null,
    get_current_whitelist: () => [],
    update_whitelist: () => null,
    start_provisioning: () => null,
    cancel_provisioning: () => null,
    resume_provisioning_after_accounts: () => null,
    recheck_accounts_now: () => null,
    retry_provisioning: () => null,
    retry_device_owner_with_reboot: () => null,
    reapply_lockdown: () => null,
    submit_reconnect_address: () => null,
    save_profile: () => null,
    clear_profile: () => null,
    enable_wireless: () => ({ ok: false, wirelessId: null, error: 'yok' }),
    window_close: () => null,
    window_destroy: () => null,
    window_minimize: () => null,
    window_toggle_maximize: () => null,
    window_is_maximized: () => false,
    window_start_drag: () => null,
  };
  ${Object.entries(setup.handlers ?? {})
    .map(([name, fn]) => `d.handlers[${JSON.stringify(name)}] = (${fn.toString()});`)
    .join('\n  ')}

  function finish(call, ok, value) {
    if (call.settled) return;
    call.settled = true;
    call.ok = ok;
    call.answeredAt = Date.now();
    if (ok) call.value = value; else call.error = value;
    d.outstanding[call.name]--;
    (ok ? call.resolve : call.reject)(value);
  }

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      name = String(name);
      const n = (d.counts[name] = (d.counts[name] || 0) + 1);
      let copy;
      try { copy = args === undefined ? null : JSON.parse(JSON.stringify(args)); }
      catch (e) { reject('the arguments cannot be sent: ' + e.message); return; }
      const call = { id: d.calls.length + 1, name, args: copy, n, t: Date.now(), settled: false };
      Object.defineProperty(call, 'resolve', { value: resolve });
      Object.defineProperty(call, 'reject', { value: reject });
      d.calls.push(call);
      d.outstanding[name] = (d.outstanding[name] || 0) + 1;
      d.maxOutstanding[name] = Math.max(d.maxOutstanding[name] || 0, d.outstanding[name]);
      const handler = d.handlers[name] || defaults[name];
      if (!handler) {
        d.problems.push('call of an unknown command: ' + name);
        finish(call, false, 'unknown command ' + name);
        return;
      }
      let out;
      try { out = handler(copy, call, d); }
      catch (e) { queueMicrotask(() => finish(call, false, typeof e === 'string' ? e : String(e && e.message || e))); return; }
      if (out === HOLD) { d.held.set(call.id, call); return; }
      Promise.resolve(out).then(
        (v) => finish(call, true, v === undefined ? null : v),
        (e) => finish(call, false, typeof e === 'string' ? e : String(e && e.message || e)));
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen() needs a function');
    const name = String(event);
    if (!d.listeners.has(name)) d.listeners.set(name, new Set());
    const entry = (payload, ev) => handler(payload, ev);
    d.listeners.get(name).add(entry);
    return () => { const set = d.listeners.get(name); if (set) set.delete(entry); };
  }

  d.emit = (event, payload) => {
    const set = d.listeners.get(event);
    if (!set) return 0;
    let count = 0;
    for (const h of Array.from(set)) {
      try { h(payload, event); } catch (e) { console.error('listener for "' + event + '" failed:', e); }
      count++;
    }
    return count;
  };
  d.settle = (id, ok, value) => {
    const call = d.held.get(id);
    if (!call) throw new Error('no held call ' + id);
    d.held.delete(id);
    finish(call, ok, value);
  };

  const api = { invoke, listen, _emit: d.emit, _resolve: () => {} };
  Object.defineProperty(window, '__TAVELLE__', { value: api, writable: false, configurable: false });
  window.invoke = invoke;
  window.listen = listen;
  window.__double = d;

  // The clipboard: recorded, and made to fail when a test asks.
  try {
    const clip = {
      writeText: (text) => {
        if (d.clipboardFails) return Promise.reject(new DOMException('denied', 'NotAllowedError'));
        d.clipboard.push(String(text));
        return Promise.resolve();
      },
      readText: () => Promise.resolve(d.clipboard.length ? d.clipboard[d.clipboard.length - 1] : ''),
    };
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => clip, configurable: true });
    const exec = Document.prototype.execCommand;
    Document.prototype.execCommand = function (cmd, ...rest) {
      if (String(cmd).toLowerCase() === 'copy') {
        if (d.clipboardFails) return false;
        const sel = String(document.getSelection() || '') || (document.activeElement && document.activeElement.value) || '';
        d.clipboard.push(sel);
        return true;
      }
      return exec.call(this, cmd, ...rest);
    };
  } catch (e) { d.problems.push('clipboard double: ' + e.message); }

  document.addEventListener('securitypolicyviolation', (e) => {
    d.problems.push('policy violation: ' + e.violatedDirective + ' blocked ' + e.blockedURI);
  });
  window.addEventListener('error', (e) => {
    if (e.target && e.target !== window && e.target.tagName) {
      d.problems.push('failed to load ' + e.target.tagName + ' ' + (e.target.src || e.target.href || ''));
    }
  }, true);
})();`;
}

// ---------------------------------------------------------------------------------------------

export class Wizard {
  constructor(context, page, problems) {
    this.context = context;
    this.page = page;
    this.problems = problems; // outside requests, console errors, page errors
    this.allowedConsole = [];
  }

  // Sets (or replaces) the handler of a command. The function runs inside the page, so it can use
  // only its arguments: (args, call, d), where call.n counts the calls of that command from 1 and
  // d is the double (d.data holds the data given at the start, d.HOLD keeps a call unanswered).
  async on(name, fn) {
    await this.page.evaluate(`window.__double.handlers[${JSON.stringify(name)}] = (${fn.toString()}); undefined`);
  }

  async setData(key, value) {
    await this.page.evaluate(([k, v]) => { window.__double.data[k] = v; }, [key, value]);
  }

  async calls(name) {
    const all = await this.page.evaluate(() => window.__double.calls.map((c) => ({ ...c })));
    return name ? all.filter((c) => c.name === name) : all;
  }

  async count(name) {
    return (await this.calls(name)).length;
  }

  async held(name) {
    return this.page.evaluate((n) => [...window.__double.held.values()].filter((c) => !n || c.name === n).map((c) => ({ ...c })), name ?? null);
  }

  async answer(id, value) {
    await this.page.evaluate(([i, v]) => window.__double.settle(i, true, v), [id, value ?? null]);
    await this.settle();
  }

  async reject(id, error) {
    await this.page.evaluate(([i, e]) => window.__double.settle(i, false, e), [id, error]);
    await this.settle();
  }

  async maxOutstanding(name) {
    return this.page.evaluate((n) => window.__double.maxOutstanding[n] || 0, name);
  }

  async emit(event, payload) {
    const n = await this.page.evaluate(([e, p]) => window.__double.emit(e, p), [event, payload ?? null]);
    await this.settle();
    return n;
  }

  // Lets the page's promise chains run out: a few macrotask turns that the fake clock does not
  // control (a message channel), each followed by the microtasks it releases.
  async settle(turns = 5) {
    await this.page.evaluate(async (k) => {
      for (let i = 0; i < k; i++) {
        await new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      }
    }, turns);
  }

  // Advances the page's fake clock, firing the timers that fall due, and lets the promise chains
  // they start run out.
  async advance(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  // The id of the one visible screen (the element marked data-screen that is shown).
  async screen() {
    const shown = await this.page.evaluate(() =>
      [...document.querySelectorAll('[data-screen]')]
        .filter((el) => el.offsetParent !== null || el.getClientRects().length > 0)
        .map((el) => el.id));
    assert.equal(shown.length, 1, `exactly one screen visible, got ${JSON.stringify(shown)}`);
    return shown[0];
  }

  async text(selector) {
    return (await this.page.locator(selector).first().innerText()).trim();
  }

  async visible(selector) {
    return this.page.locator(selector).first().isVisible();
  }

  async click(selector) {
    await this.page.locator(selector).first().click();
    await this.settle();
  }

  // The visible element bound to a text key (data-i18n), the way the tests find buttons and texts
  // whatever the element's id.
  key(k) {
    return this.page.locator(`[data-i18n="${k}"]:visible`).first();
  }

  async press(k) {
    const el = this.key(k);
    await el.click();
    await this.settle();
  }

  // Whether `text` shows anywhere visible inside the element (a screen's id, a selector).
  async shows(where, text) {
    const root = where.startsWith('#') || where.startsWith('.') || where.startsWith('[') ? where : `#${where}`;
    const found = this.page.locator(root).getByText(text, { exact: false });
    const n = await found.count();
    for (let i = 0; i < n; i++) if (await found.nth(i).isVisible()) return true;
    return false;
  }

  async clipboard() {
    return this.page.evaluate(() => window.__double.clipboard.slice());
  }

  // Fails the test on anything that went wrong out of sight. `allowConsole` lists patterns of
  // console errors the test provoked on purpose (a logged command failure).
  async assertClean(allowConsole = []) {
    let inPage = [];
    try {
      inPage = await this.page.evaluate(() => window.__double.problems.slice());
    } catch { /* the page is gone */ }
    const problems = [...this.problems, ...inPage].filter(
      (p) => !(p.startsWith('console: ') && allowConsole.some((re) => re.test(p))));
    assert.deepEqual(problems, [], 'the page ran without errors, outside requests or policy violations');
  }

  async shot(name) {
    fs.mkdirSync(SHOT_DIR, { recursive: true });
    await this.page.screenshot({ path: path.join(SHOT_DIR, `${name}.png`) });
  }

  async close() {
    await this.context.close();
  }
}

// Opens the page in a fresh context.
//   handlers   command name -> function (args, call, d) run in the page
//   data       values the handlers read as d.data
//   storage    local storage before the page loads ({'tv-lang': 'en'})
//   locale     the browser's language (navigator.language), default tr-TR
//   time       the fake clock's start, default 2025-03-01 10:00 UTC
//   missing    page files answered with 404, for a test of a broken file
//   clock      false to keep the browser's own clock (benchmarks)
//   wait       false to return before the page is loaded
export async function openWizard(browser, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport ?? VIEWPORT,
    locale: opts.locale ?? 'tr-TR',
    deviceScaleFactor: 1,
    serviceWorkers: 'block',
  });
  const problems = [];
  // opts.origin: the page comes from a loopback server (startPageServer) and is not routed.
  const origin = opts.origin ?? ORIGIN;
  if (opts.origin) {
    context.on('request', (req) => {
      if (!/^(data|blob):/.test(req.url()) && !pageFile(req.url(), origin)) problems.push(`request outside the page folder: ${req.url()}`);
    });
  } else {
    await context.route('**/*', async (route) => {
      const url = route.request().url();
      const file = pageFile(url);
      if (file && (opts.missing ?? []).some((m) => file.endsWith(m))) {
        await route.fulfill({ status: 404, body: '' }); // a test's own broken file
        return;
      }
      if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        problems.push(`request outside the page folder: ${url}`);
        await route.fulfill({ status: 404, body: 'not served' });
        return;
      }
      const { body, headers } = pageAnswer(file, ORIGIN);
      await route.fulfill({ status: 200, headers, body });
    });
  }
  // Anything outside http(s) (a websocket) has no route: count it as well.
  context.on('websocket', (ws) => problems.push(`websocket: ${ws.url()}`));

  // Elements the tests act on are there at once or never: a short wait fails fast.
  context.setDefaultTimeout(opts.timeout ?? 5000);
  const page = await context.newPage();
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('requestfailed', (req) => {
    const reason = req.failure()?.errorText ?? '';
    if (!/ERR_ABORTED/.test(reason)) problems.push(`request failed: ${req.url()} ${reason}`);
  });

  // The clock stands still: timers fire only when a test advances it.
  const start = opts.time ?? new Date('2025-03-01T10:00:00Z');
  if (opts.clock !== false) {
    // Installed a minute early, so the installed clock (which runs until paused) is still behind
    // `start` when it is paused there: pausing at a time already passed is refused.
    await page.clock.install({ time: new Date(start.getTime() - 60_000) });
    await page.clock.pauseAt(start);
  }
  const storage = opts.storage ?? {};
  await page.addInitScript((entries) => {
    // Only on the first load of the test: a reload keeps what the page stored.
    if (!sessionStorage.getItem('__seeded')) {
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }
  }, storage);
  await page.addInitScript(doubleScript({ handlers: opts.handlers, data: opts.data }));
  const wizard = new Wizard(context, page, problems);
  if (opts.wait === false) return wizard;
  await page.goto(`${origin}/index.html`, { waitUntil: 'load' });
  await wizard.settle();
  return wizard;
}
