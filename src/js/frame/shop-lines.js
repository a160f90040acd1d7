// The shop's database, in two quiet lines over every screen: the sentence saying why a database
// set in config.json is not used (once, from get_dev_flags), and "Kayıtlar merkeze
// gönderilemiyor" while run records wait to reach it (the core's run-records-waiting).
import { invoke, listen, logFailure } from '../bridge.js';
import { byId } from '../dom.js';
import { coreText } from '../text.js';

export async function initShopLines() {
  listen('run-records-waiting', (payload) => {
    const line = byId('shop-waiting');
    line.textContent = coreText('Kayıtlar merkeze gönderilemiyor');
    line.hidden = !(payload && payload.waiting === true);
  });
  try {
    const flags = await invoke('get_dev_flags');
    const notice = flags && typeof flags.shopNotice === 'string' ? flags.shopNotice : '';
    const box = byId('shop-notice');
    box.textContent = notice ? coreText(notice) : '';
    box.hidden = !notice;
  } catch (e) {
    logFailure('get_dev_flags', e);
  }
}
