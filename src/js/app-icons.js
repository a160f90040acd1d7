// Icons for the app tiles. Only a PNG data URI is ever used as an image; anything else keeps the
// letter placeholder. Every missing icon is asked for at once, the tiles in view first and then
// the rest in list order: the core gathers what it is asked into a few phone commands and keeps
// each phone to three commands at a time, so asking one at a time would only set a slower pace.
import { invoke } from './bridge.js';

const PNG_DATA_URI = /^data:image\/png;base64,[A-Za-z0-9+/=]+$/;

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

// An icon's image without its source: the app list clones one for every tile with an icon.
export function blankIconImage() {
  const img = document.createElement('img');
  img.className = 'app-icon';
  img.alt = '';
  img.width = 40;
  img.height = 40;
  img.decoding = 'async';
  return img;
}

export function iconImage(src) {
  const img = blankIconImage();
  img.src = src;
  return img;
}

// One icon: asked, decoded before it goes in (an image that does not decode never shows broken),
// and put in place of its letter only while its list is still the one shown.
async function fetchOne(deviceId, job, isCurrent) {
  let icon = null;
  try {
    icon = await invoke('extract_app_icon', { deviceId, pkg: job.pkg });
  } catch (e) {
    icon = null; // the letter stays
  }
  if (isCurrent() && isPngDataUri(icon)) {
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

// The jobs whose tiles the operator sees first, then the others, each part in list order. The
// browser tells which tiles are in view once the list has been laid out, clipping by the screen's
// scrolling included.
function inViewFirst(jobs) {
  if (typeof IntersectionObserver !== 'function' || !jobs.length) return Promise.resolve(jobs);
  return new Promise((resolve) => {
    const reported = new Set();
    const seen = new Set();
    const observer = new IntersectionObserver((entries) => {
      for (const e of entries) {
        reported.add(e.target);
        if (e.isIntersecting) seen.add(e.target);
      }
      if (reported.size < jobs.length) return;
      observer.disconnect();
      resolve([...jobs.filter((j) => seen.has(j.slot)), ...jobs.filter((j) => !seen.has(j.slot))]);
    });
    for (const job of jobs) observer.observe(job.slot);
  });
}

// jobs: [{ pkg, slot }] where slot is the letter element to replace. isCurrent() turns false when
// the list is rendered again or left; answers after that are dropped.
export async function fetchIcons(deviceId, jobs, isCurrent) {
  const ordered = await inViewFirst(jobs);
  if (!isCurrent()) return;
  for (const job of ordered) fetchOne(deviceId, job, isCurrent);
}
