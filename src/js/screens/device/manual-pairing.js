// Pairing and connecting by address, for networks where the QR code's discovery does not work:
// the pairing address and 6-digit code from the phone, then a connect that finds the phone
// itself or takes a typed address.
import { errorText, invoke } from '../../bridge.js';
import { byId, setStatus } from '../../dom.js';
import { state } from '../../flow.js';
import { coreText, t } from '../../text.js';
import { stopSearch } from './device-search.js';
import { phoneFound } from './identify.js';
import { stopQr } from './qr-pairing.js';

async function pair() {
  const button = byId('pair-submit');
  const line = byId('pair-status');
  setStatus(line, t('wl.pairing', 'Eşleştiriliyor…'));
  button.disabled = true;
  try {
    const r = await invoke('wireless_pair', {
      pairAddress: byId('pair-addr').value.trim(),
      code: byId('pair-code').value.trim(),
    });
    if (r && r.ok === true) {
      setStatus(line, t('wl.paired', 'Eşleşti. Şimdi bağlantı adresini gir.'), 'ok');
      byId('wl-connect-part').hidden = false;
    } else {
      const error = r && typeof r.error === 'string' && r.error ? coreText(r.error) : t('wl.pairFail', 'Eşleştirme başarısız.');
      setStatus(line, error, 'error');
    }
  } catch (e) {
    setStatus(line, t('wl.pairFailErr', 'Eşleştirme başarısız. ') + coreText(errorText(e)), 'error');
  } finally {
    button.disabled = false;
  }
}

async function connect() {
  // Connecting by hand replaces the QR code's attempt.
  stopQr();
  const button = byId('connect-submit');
  const line = byId('connect-status');
  const address = byId('connect-addr').value.trim();
  setStatus(line, address ? t('wl.connecting', 'Bağlanılıyor…') : t('wl.searching', 'Telefon ağda aranıyor…'));
  button.disabled = true;
  try {
    const r = await invoke('wireless_connect', { address });
    if (r && r.ok === true && typeof r.wirelessId === 'string' && r.wirelessId) {
      state.currentDeviceModel = '';
      setStatus(line, t('wl.connectedNoCable', 'Bağlandı! Kablo gerekmiyor.'), 'ok');
      stopSearch();
      phoneFound(r.wirelessId, '');
    } else {
      const error = r && typeof r.error === 'string' && r.error ? coreText(r.error) : t('wl.connectFail', 'Bağlanılamadı.');
      setStatus(line, error, 'error');
    }
  } catch (e) {
    setStatus(line, t('wl.connectFailErr', 'Bağlanılamadı. ') + coreText(errorText(e)), 'error');
  } finally {
    button.disabled = false;
  }
}

export function initManualPairing() {
  byId('pair-submit').addEventListener('click', pair);
  byId('connect-submit').addEventListener('click', connect);
  for (const [field, button] of [['pair-code', 'pair-submit'], ['connect-addr', 'connect-submit']]) {
    byId(field).addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !byId(button).disabled) byId(button).click();
    });
  }
}
