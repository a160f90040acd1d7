// Placeholder page: asks the core for two answers through the bridge, shows them, offers the
// window's buttons and a drag region, and shows close-blocked when a close is refused.
const bridge = window.__TAVELLE__;

// The page may load only its own files and no inline style, so its few rules are set from here.
const style = new CSSStyleSheet();
style.replaceSync(`
html, body { margin: 0; height: 100%; font-family: sans-serif; background: #f4f6f8; color: #1d2630; }
.titlebar { display: flex; align-items: center; justify-content: space-between; height: 40px;
  padding: 0 0 0 16px; background: #1f4e79; color: #fff; user-select: none; cursor: default; }
.titlebar button { width: 46px; height: 40px; border: 0; background: transparent; color: #fff; font-size: 16px; }
.titlebar button:hover { background: rgba(255, 255, 255, 0.15); }
#close:hover { background: #c42b1c; }
main { padding: 16px 24px; }
section { margin-bottom: 16px; }
h2 { font-size: 14px; margin: 0 0 4px; font-family: monospace; }
pre { background: #fff; border: 1px solid #d0d7de; padding: 8px; min-height: 1.2em; max-height: 180px; overflow: auto; }
.note { color: #57606a; }
body.blocked .titlebar { background: #9a6700; }
`);
document.adoptedStyleSheets = [style];

function show(id, text) {
  document.getElementById(id).textContent = text;
}

function describe(promise, id) {
  return promise.then(
    (value) => show(id, JSON.stringify(value, null, 2)),
    (error) => show(id, 'Hata: ' + error));
}

function appendEvent(line) {
  const box = document.getElementById('events');
  box.textContent = (line + '\n' + box.textContent).slice(0, 4000);
}

if (!bridge) {
  show('dev-flags', 'Sihirbaza bağlanılamadı.');
  show('device', 'Sihirbaza bağlanılamadı.');
} else {
  describe(bridge.invoke('get_dev_flags'), 'dev-flags');
  const poll = () => describe(bridge.invoke('poll_device_connection'), 'device');
  poll();
  document.getElementById('poll').addEventListener('click', poll);
  document.getElementById('minimize').addEventListener('click', () => bridge.invoke('window_minimize'));
  document.getElementById('maximize').addEventListener('click', () => bridge.invoke('window_toggle_maximize'));
  document.getElementById('close').addEventListener('click', () => bridge.invoke('window_close'));
  bridge.listen('close-blocked', (payload) => {
    document.body.classList.add('blocked');
    appendEvent('close-blocked ' + JSON.stringify(payload ?? null));
  });
}
