// Pairing and connecting by address, for networks where the QR code's discovery does not work:
// the pairing address and 6-digit code from the phone, then a connect that finds the phone
// itself or takes a typed address. Each field is checked before anything is sent, and says at
// the field what it takes.
import { errorText, invoke } from '../../bridge.js';
import { byId, setStatus } from '../../dom.js';
import { state } from '../../flow.js';
import { coreText, t } from '../../text.js';
import { addressProblem, clearOnInput, codeOf, codeProblem, markField } from '../../wifi-fields.js';
import { stopSearch } from './device-search.js';
import { phoneFound } from './identify.js';
import { stopQr } from './qr-pairing.js';

const PAIR_EXAMPLE = '192.168.1.42:37123';
const CONNECT_EXAMPLE = '192.168.1.42:39455';

async function pair() {
  const button = byId('pair-submit');
  const line = byId('pair-status');
  const address = byId('pair-addr').value.trim();
  const code = codeOf(byId('pair-code').value);
  const addressOk = markField('pair-addr', addressProblem(address, PAIR_EXAMPLE));
  const codeOk = markField('pair-code', codeProblem(code));
  if (!addressOk || !codeOk) {
    setStatus(line, '');
    byId(addressOk ? 'pair-code' : 'pair-addr').focus();
    return;
  }
  setStatus(line, t('wl.pairing', 'Eşleştiriliyor…'));
  button.disabled = true;
  try {
    const r = await invoke('wireless_pair', { pairAddress: address, code });
    if (r && r.ok === true) {
      // The connect part below finds the phone itself: the address is asked for only there,
      // folded away, for networks that hide the phone.
      setStatus(line, t('wl.pairedConnect', 'Eşleşti. Şimdi aşağıdaki "Bağlan"a bas.'), 'ok');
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
  const button = byId('connect-submit');
  const line = byId('connect-status');
  const address = byId('connect-addr').value.trim();
  // An empty address lets the core find the phone on the network.
  if (!markField('connect-addr', address ? addressProblem(address, CONNECT_EXAMPLE) : null)) {
    byId('wl-connect-manual').open = true;
    setStatus(line, '');
    byId('connect-addr').focus();
    return;
  }
  // Connecting by hand replaces the QR code's attempt.
  stopQr();
  setStatus(line, address ? t('wl.connecting', 'Bağlanılıyor…') : t('wl.searching', 'Telefon ağda aranıyor…'));
  button.disabled = true;
  try {
    const r = await invoke('wireless_connect', { address });
    if (r && r.ok === true && typeof r.wirelessId === 'string' && r.wirelessId) {
      state.currentDeviceModel = '';
      if (typeof r.insteadOf === 'string' && r.insteadOf && typeof r.notice === 'string' && r.notice) {
        // The typed address did not answer and another phone on the network did: the core names
        // it, and the operator confirms it on the card below, or corrects the address.
        setStatus(line, coreText(r.notice), 'warn');
      } else {
        setStatus(line, t('wl.connectedNoCable', 'Bağlandı! Kablo gerekmiyor.'), 'ok');
      }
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
  for (const id of ['pair-addr', 'pair-code', 'connect-addr']) clearOnInput(id);
  for (const [field, button] of [['pair-code', 'pair-submit'], ['connect-addr', 'connect-submit']]) {
    byId(field).addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !byId(button).disabled) byId(button).click();
    });
  }
}
