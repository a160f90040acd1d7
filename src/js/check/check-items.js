// One phone check as a list: each blocker with the core's sentence of what to do on the phone
// (in the error tone), then each warning (in the information tone). Written as text, never as
// markup: the sentences carry what the phone calls its users and apps.
import { coreText } from '../text.js';

const list = (v) => (Array.isArray(v) ? v : []);
const message = (item) => (item && typeof item.message === 'string' ? item.message : '');

export function fillCheckItems(ul, blockers, warnings) {
  ul.replaceChildren();
  for (const [items, tone] of [[list(blockers), 'is-error'], [list(warnings), 'is-info']]) {
    for (const item of items) {
      const text = message(item);
      if (!text) continue;
      const li = document.createElement('li');
      li.className = `check-item ${tone}`;
      if (typeof item.code === 'string') li.dataset.code = item.code;
      li.textContent = coreText(text);
      ul.append(li);
    }
  }
}
