// The restore's share done, in whole percent: to the nearest whole number, a half going up.
// Computed in integers, so 23 of 40 (57.5) gives 58 and no binary fraction can tip a half down.
export function percentDone(done, total) {
  if (!Number.isSafeInteger(done) || !Number.isSafeInteger(total) || total <= 0) return 0;
  const clamped = Math.min(Math.max(done, 0), total);
  return Math.floor((200 * clamped + total) / (2 * total));
}
