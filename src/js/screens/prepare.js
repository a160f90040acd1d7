// The preparation screen: how to turn on developer options and USB debugging.
import { byId } from '../dom.js';
import { goTo } from '../flow.js';

export function initPrepare() {
  byId('prepare-continue').addEventListener('click', () => goTo('device'));
}
