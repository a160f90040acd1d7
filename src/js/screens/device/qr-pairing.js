// QR pairing: the wizard makes a code, the phone scans it, and one chain of wireless_qr_poll calls
// watches for the phone: the first 2000 ms after the code arrives, each further one 700 ms after
// the previous answer was handled. A new code, a switch to the cable, a connection, leaving the
// screen or confirming a phone ends the chain; a poll in flight at that moment schedules nothing.
import { invoke, errorText } from '../../bridge.js';
import { byId, setStatus } from '../../dom.js';
import { state } from '../../flow.js';
import { coreText, t } from '../../text.js';
import { stopSearch } from './device-search.js';
import { phoneFound } from './identify.js';
import { looksLikeWellFormedSvg } from './svg-check.js';

const FIRST_POLL_MS = 2000;
const NEXT_POLL_MS = 700;
// Each answered (or failed) poll counts 700 ms; past two minutes the code has expired (172 polls).
const EXPIRY_MS = 120000;
const SVG_NS = 'http://www.w3.org/2000/svg';

let chain = 0; // the running chain's number; a callback of an older chain does nothing
let timer = 0;
let elapsed = 0;
let attempt = null;

function status(text, tone) {
  setStatus(byId('qr-status'), text, tone);
}

// The core's SVG text starts with an XML declaration. It is placed into the page only when it
// parses as an SVG document, and then only what a QR code needs is copied out of it: the root's
// viewBox, and the path and rect elements directly inside it, with their geometry and fill. Everything else (scripts,
// foreign content, other namespaces, styles, links, event attributes) stays behind.
const KEPT = {
  svg: ['viewBox'],
  path: ['d', 'fill', 'fill-rule', 'shape-rendering'],
  rect: ['x', 'y', 'width', 'height', 'fill', 'shape-rendering'],
};

function copyAttributes(from, to, names) {
  for (const name of names) {
    const value = from.getAttributeNS(null, name);
    if (value !== null) to.setAttribute(name, value);
  }
}

export function parseQrSvg(text) {
  if (!looksLikeWellFormedSvg(text)) return null;
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  const root = doc.documentElement;
  if (!root || root.localName !== 'svg' || root.namespaceURI !== SVG_NS) return null;
  if (doc.getElementsByTagName('parsererror').length) return null;
  const svg = document.createElementNS(SVG_NS, 'svg');
  copyAttributes(root, svg, KEPT.svg);
  for (const el of root.children) {
    if (el.namespaceURI !== SVG_NS || (el.localName !== 'path' && el.localName !== 'rect')) continue;
    const shape = document.createElementNS(SVG_NS, el.localName);
    copyAttributes(el, shape, KEPT[el.localName]);
    svg.append(shape);
  }
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  return svg;
}

export function stopQr() {
  chain++;
  clearTimeout(timer);
  timer = 0;
}

export async function startQr() {
  stopQr();
  const mine = chain;
  // The previous code stays in its fixed square until the new one arrives.
  status(t('qr.preparing', 'Kod hazırlanıyor…'));
  let answer;
  try {
    answer = await invoke('wireless_qr_start');
  } catch (e) {
    if (mine !== chain) return;
    byId('qr-box').replaceChildren();
    status(t('qr.genFail', 'Kod üretilemedi. ') + coreText(errorText(e)), 'error');
    console.error('wireless_qr_start failed:', errorText(e));
    return;
  }
  if (mine !== chain) return;
  const svg = parseQrSvg(answer && answer.svg);
  if (!svg || typeof answer.name !== 'string' || typeof answer.password !== 'string') {
    byId('qr-box').replaceChildren();
    status(t('qr.genFail', 'Kod üretilemedi. ') + t('qr.badImage', 'Kodun görüntüsü okunamadı.'), 'error');
    console.error('wireless_qr_start gave no usable QR SVG');
    return;
  }
  byId('qr-box').replaceChildren(svg);
  status(t('qr.scanHint', 'Telefonundan bu kodu okut.'));
  attempt = { name: answer.name, password: answer.password };
  elapsed = 0;
  timer = setTimeout(() => poll(mine), FIRST_POLL_MS);
}

async function poll(mine) {
  timer = 0;
  let answer = null;
  try {
    answer = await invoke('wireless_qr_poll', { name: attempt.name, password: attempt.password });
  } catch (e) {
    answer = null; // a failed call counts towards the expiry like any other
  }
  if (mine !== chain) return;
  if (answer && answer.ok === true && typeof answer.wirelessId === 'string' && answer.wirelessId) {
    stopQr();
    state.currentDeviceModel = '';
    status(t('qr.connected', 'Bağlandı!'), 'ok');
    stopSearch();
    phoneFound(answer.wirelessId, '');
    return;
  }
  // "okutulmadı": not scanned yet, which the operator already knows.
  if (answer && typeof answer.error === 'string' && answer.error && !answer.error.includes('okutulmadı')) {
    status(coreText(answer.error), 'error');
  }
  elapsed += NEXT_POLL_MS;
  if (elapsed > EXPIRY_MS) {
    stopQr();
    status(t('qr.expired', 'Süre doldu. "Kodu yenile"ye bas.'), 'error');
    return;
  }
  timer = setTimeout(() => poll(mine), NEXT_POLL_MS);
}
