// Icons for the app tiles. Only a PNG data URI is ever used as an image; anything else keeps the
// letter placeholder. Missing icons are fetched by three workers that take the apps in list
// order, one at a time each, matching the wizard's limit of three extractions at once.
import { invoke } from './bridge.js';

const PNG_DATA_URI = /^data:image\/png;base64,[A-Za-z0-9+/=]+$/;
const WORKERS = 3;

export function isPngDataUri(value) {
  return typeof value === 'string' && PNG_DATA_URI.test(value);
}

// A letter placeholder: the upper-cased first letter of the name.
export function letterSlot(letter) {
  const slot = document.createElement('span');
  slot.className = 'app-letter';
  slot.textContent = letter;
  return slot;
}

export function iconImage(src) {
  const img = document.createElement('img');
  img.className = 'app-icon';
  img.alt = '';
  img.width = 40;
  img.height = 40;
  img.decoding = 'async';
  img.src = src;
  return img;
}

// jobs: [{ pkg, slot }] where slot is the letter element to replace. isCurrent() turns false when
// the list was rendered again, and the workers then stop taking jobs.
export function fetchIcons(deviceId, jobs, isCurrent) {
  let next = 0;
  async function worker() {
    while (next < jobs.length && isCurrent()) {
      const job = jobs[next++];
      let icon = null;
      try {
        icon = await invoke('extract_app_icon', { deviceId, pkg: job.pkg });
      } catch (e) {
        icon = null; // the letter stays
      }
      if (isCurrent() && isPngDataUri(icon)) {
        // Decoded before it goes in, so an image that does not decode never shows broken.
        const img = iconImage(icon);
        try {
          await img.decode();
          if (isCurrent()) job.slot.replaceWith(img);
        } catch (e) {
          // the letter stays
        }
      }
      job.slot.classList.remove('is-loading');
    }
  }
  const n = Math.min(WORKERS, jobs.length);
  for (let i = 0; i < n; i++) worker();
}
