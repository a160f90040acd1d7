// Runs in <head> before the first paint: puts the stored theme on <html>, so a dark page never
// flashes light. Anything but "light" or "dark" in storage counts as nothing stored.
// The markup is Turkish: when the page will show in another language it stays hidden
// (data-i18n-pending) until i18n.js has put its texts in, so no Turkish flashes first. The choice
// is i18n.js's own rule (a stored language we have, else the system's, else English).
(function () {
  'use strict';
  var theme = 'light';
  try {
    var stored = window.localStorage.getItem('tv-theme');
    if (stored === 'light' || stored === 'dark') theme = stored;
  } catch (e) {
    // Storage can be unavailable; the light theme stands.
  }
  document.documentElement.setAttribute('data-theme', theme);

  var lang = null;
  try {
    lang = window.localStorage.getItem('tv-lang');
  } catch (e) {
    lang = null;
  }
  if (lang !== 'tr' && lang !== 'en') lang = String(navigator.language || 'tr').slice(0, 2).toLowerCase();
  if (lang !== 'tr') document.documentElement.setAttribute('data-i18n-pending', '');
})();
