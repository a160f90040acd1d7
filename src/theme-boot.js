// Runs in <head> before the first paint: puts the stored theme on <html>, so a dark page never
// flashes light. Anything but "light" or "dark" in storage counts as nothing stored.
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
})();
