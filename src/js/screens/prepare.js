// The preparation screen: how to turn on developer options and USB debugging.
import { byId } from '../dom.js';
import { showScreen } from '../flow.js';
import { enterDevice } from './device.js';

export function enterPrepare() {
  showScreen('prepare');
}

export function initPrepare() {
  byId('prepare-continue').addEventListener('click', enterDevice);
}
