// Essential apps: the ones a person cannot do without for weeks (phone, messages, banking, maps,
// health, the clock). An app is essential when its package name and display name, joined by a
// blank and lower-cased by Turkish rules ("I" becomes "ı"), contain one of these keywords.
const KEYWORDS = [
  'dialer', 'phone', 'telefon', 'contact', 'rehber', 'messag', 'sms', 'mms', 'mesaj',
  'bank', 'banka', 'papara', 'ininal', 'enpara', 'ziraat', 'garanti', 'akbank', 'yapikredi',
  'isbank', 'vakif', 'halkbank', 'denizbank', 'teb', 'qnb', 'finans', 'kuveyt', 'odeme',
  'wallet', 'cuzdan', 'maps', 'harita', 'navigation', 'navi', 'clock', 'alarm', 'saat',
  'calendar', 'takvim', 'saglik', 'mhrs', 'edevlet', 'turkiye.gov', 'nabiz', 'settings', 'ayarlar',
];

export function isEssential(pkg, name) {
  const text = `${pkg ?? ''} ${name ?? ''}`.toLocaleLowerCase('tr');
  return KEYWORDS.some((k) => text.includes(k));
}
