// The finish screen's lock options as the values start_provisioning sends. The preview line is
// made from the same values, so it never promises other days than the ones sent; a field whose
// text lies outside what the launcher takes is written back as the value sent, with its limit.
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

// What the launcher takes: the earliest exit in 1..45 days, the automatic end in the earliest
// exit..365 days.
export const LIMITS = { earliestMin: 1, earliestMax: 45, autoMax: 365 };

// earliest: the earliest-exit field's text; auto: the automatic-end field's text.
export function lockValues({ earliest, auto, unlimited }) {
  const release = clamp(integerOf(earliest) ?? 1, LIMITS.earliestMin, LIMITS.earliestMax);
  const autoRelease = unlimited ? 0 : clamp(integerOf(auto) ?? release, release, LIMITS.autoMax);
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

// Each field as it must read for the values sent, and the limit it broke (a sentence), or null
// when its text already says that value. `typed` is whether the field's text is a number at all:
// while the operator types, an empty or half-typed field is not told off yet. The automatic-end
// field is left alone while "Süresiz" is ticked.
export function lockFields(fields) {
  const v = lockValues(fields);
  const earliestTyped = integerOf(fields.earliest);
  const earliest = {
    value: String(v.releaseNoticeDays),
    typed: earliestTyped !== null,
    changed: String(fields.earliest ?? '').trim() !== String(v.releaseNoticeDays),
    note: earliestTyped === null || earliestTyped < LIMITS.earliestMin || earliestTyped > LIMITS.earliestMax
      ? tf('finish.limit.q1', 'En az {min}, en fazla {max} gün olabilir.', { min: LIMITS.earliestMin, max: LIMITS.earliestMax })
      : null,
  };
  let auto = null;
  if (!fields.unlimited) {
    const autoTyped = integerOf(fields.auto);
    let note = null;
    if (autoTyped !== null && autoTyped > LIMITS.autoMax) {
      note = tf('finish.limit.q2Max', 'En fazla {max} gün olabilir.', { max: LIMITS.autoMax });
    } else if (autoTyped === null || autoTyped < v.releaseNoticeDays) {
      note = tf('finish.limit.q2Min', 'En erken çıkıştan ({q1}) önce bitemez.', { q1: days(v.releaseNoticeDays) });
    }
    auto = {
      value: String(v.autoReleaseDays),
      typed: autoTyped !== null,
      changed: String(fields.auto ?? '').trim() !== String(v.autoReleaseDays),
      note,
    };
  }
  return { values: v, earliest, auto };
}

// The finish screen's preview sentence for these two day counts (0 automatic days: open-ended).
export function lockSentence(notice, auto) {
  return auto > 0
    ? tf('finish.previewAuto', 'Bilgisayardan {q1} sonra kendin çıkabilirsin (ve sonrasında istediğin an). Hiç dokunmazsan {q2} sonra kendiliğinden biter.',
      { q1: days(notice), q2: days(auto) })
    : tf('finish.previewUnlimited', 'Bilgisayardan {q1} sonra kendin çıkabilirsin (ve sonrasında istediğin an).', { q1: days(notice) });
}
