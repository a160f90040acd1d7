// What the Wi-Fi fields take: an address as the phone's wireless-debugging screen shows it,
// "ip:port" (192.168.1.42:37123, or an IPv6 address in brackets), and the pairing code, its six
// digits. Each check answers the sentence shown under the field, or null when the text is right.
import { byId } from './dom.js';
import { t, tf } from './text.js';

function isPort(text) {
  return /^[0-9]{1,5}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535;
}

function isIpv4(text) {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => /^[0-9]{1,3}$/.test(p) && Number(p) <= 255);
}

function isIpv6(text) {
  return /^[0-9A-Fa-f:.]+(%[A-Za-z0-9_.-]+)?$/.test(text) && text.includes(':');
}

// Whether `text` (trimmed) is ip:port.
export function isAddress(text) {
  const s = String(text ?? '').trim();
  const v6 = /^\[([^\]]+)\]:([^:]+)$/.exec(s);
  if (v6) return isIpv6(v6[1]) && isPort(v6[2]);
  const at = s.lastIndexOf(':');
  if (at <= 0) return false;
  return isIpv4(s.slice(0, at)) && isPort(s.slice(at + 1));
}

export function addressProblem(text, example) {
  return isAddress(text)
    ? null
    : tf('wl.check.address', 'Adresi telefonun ekranında yazdığı gibi ip:port biçiminde yaz, ör. {example}.', { example });
}

// The code without the blanks a person may type between its digits.
export function codeOf(text) {
  return String(text ?? '').replace(/\s+/g, '');
}

export function codeProblem(text) {
  return /^[0-9]{6}$/.test(codeOf(text))
    ? null
    : t('wl.check.code', 'Eşleştirme kodu telefonun ekranındaki 6 rakamdır; yalnızca onları yaz.');
}

// Shows `problem` under the field `id` (its note is `${id}-note`), or clears it.
export function markField(id, problem) {
  const field = byId(id);
  const note = byId(`${id}-note`);
  note.textContent = problem || '';
  note.hidden = !problem;
  if (problem) {
    field.setAttribute('aria-invalid', 'true');
    field.setAttribute('aria-describedby', `${id}-note`);
  } else {
    field.removeAttribute('aria-invalid');
    field.removeAttribute('aria-describedby');
  }
  return !problem;
}

// A field's note goes as soon as the operator types in it again.
export function clearOnInput(id) {
  byId(id).addEventListener('input', () => markField(id, null));
}
