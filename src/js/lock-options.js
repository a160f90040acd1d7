// The finish screen's lock options as the values start_provisioning sends. The preview line is
// made from the same values, so it never promises other days than the ones sent.
import { tf } from './text.js';

// An integer from a field's text, or null when the text is not a number.
export function integerOf(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? Math.trunc(n) : null;
}

export function clamp(n, low, high) {
  return Math.min(high, Math.max(low, n));
}

// earliest: the earliest-exit field's text; auto: the automatic-end field's text.
export function lockValues({ earliest, auto, unlimited }) {
  const release = clamp(integerOf(earliest) ?? 1, 1, 45);
  const autoRelease = unlimited ? 0 : clamp(integerOf(auto) ?? release, release, 365);
  return { releaseNoticeDays: release, autoReleaseDays: autoRelease };
}

// Presets: earliest exit in days, and automatic end in days (0: open-ended).
export const PRESETS = {
  gentle: { earliest: 1, auto: 0 },
  focus: { earliest: 7, auto: 30 },
  strict: { earliest: 14, auto: 45 },
};

function days(n) {
  return n === 1 ? tf('finish.day1', '1 gün', { n }) : tf('finish.daysN', '{n} gün', { n });
}

// The finish screen's preview sentence for these two day counts (0 automatic days: open-ended).
export function lockSentence(notice, auto) {
  return auto > 0
    ? tf('finish.previewAuto', 'Bilgisayardan {q1} sonra kendin çıkabilirsin (ve sonrasında istediğin an). Hiç dokunmazsan {q2} sonra kendiliğinden biter.',
      { q1: days(notice), q2: days(auto) })
    : tf('finish.previewUnlimited', 'Bilgisayardan {q1} sonra kendin çıkabilirsin (ve sonrasında istediğin an).', { q1: days(notice) });
}
