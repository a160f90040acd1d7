// Light and dark themes. The stored choice was put on <html> before the first paint by
// theme-boot.js; here the toggle and the settings switch change it and store it.

export function currentTheme() {
  return document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
}

export function setTheme(theme) {
  const value = theme === 'dark' ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', value);
  try {
    localStorage.setItem('tv-theme', value);
  } catch (e) {
    // The choice holds for this page even when it cannot be stored.
  }
  markTheme();
}

// Highlights the current theme in the settings panel's switch.
export function markTheme() {
  const value = currentTheme();
  for (const b of document.querySelectorAll('[data-theme-choice]')) {
    b.classList.toggle('is-active', b.dataset.themeChoice === value);
    b.setAttribute('aria-pressed', String(b.dataset.themeChoice === value));
  }
}

export function initTheme() {
  document.getElementById('tool-theme').addEventListener('click', () =>
    setTheme(currentTheme() === 'dark' ? 'light' : 'dark'));
}
