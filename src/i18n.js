// The interface-text engine. Turkish is the source language: its texts stand in the markup and
// as the fallbacks the page logic passes, so Turkish needs no dictionary. Other languages come
// from a dictionary keyed by the same text keys; a key a dictionary lacks shows the Turkish text.
//
//   TVI18n.t(key, fallback)          the text for key in the current language
//   TVI18n.tf(key, fallback, params) the same, with {name} placeholders filled from params
//   TVI18n.core(text)                a text the core sent, in the current language
//   TVI18n.applyI18n(root)           writes the dictionary into data-i18n / data-i18n-attr elements
//   TVI18n.initI18n()                chooses the language and applies it to the document
//   TVI18n.lang                      the current language code
//
// Dictionary texts may carry <strong>/<em>: they are the page's own texts and are written as
// markup. Texts from outside (the phone, the core) never pass through here as markup.
(function () {
  'use strict';

  var dictionaries = {
    en: {
      // The window's title
      'app.title': 'Tavelle Setup Wizard',

      // Sidebar steps and card
      'step.prepare.title': 'Preparation',
      'step.prepare.sub': 'Get the phone ready',
      'step.device.title': 'Device Connection',
      'step.device.sub': 'Connect the phone',
      'step.apps.title': 'Apps',
      'step.apps.sub': 'Configure the options',
      'step.finish.title': 'Finish',
      'step.finish.sub': 'Complete the setup',
      'sb.secure.title': 'Safe & Private',
      'sb.secure.body': 'Everything happens only on your own device.',

      // Tools, window buttons, panels
      'tool.settings': 'Settings',
      'tool.theme': 'Light/Dark theme',
      'tool.help': 'Help',
      'win.min': 'Minimize',
      'win.max': 'Maximize',
      'win.close': 'Close',
      'pop.settings.title': 'Settings',
      'pop.language': 'Language',
      'pop.theme': 'Theme',
      'pop.themeSelect': 'Theme selection',
      'pop.light': 'Light',
      'pop.dark': 'Dark',
      'pop.records': 'Records',
      'pop.recordsNone': 'not kept',
      'pop.version': 'Version',
      'pop.versionValue': 'Tavelle Wizard 1.0',
      'pop.support': 'Support',
      'pop.langAfterRun': 'The language changes the next time the wizard opens, once the setup is over.',
      'pop.help.title': 'Help',
      'pop.help.p1': '<strong>Can\'t find the phone?</strong> Make sure USB debugging is on and that you approved the "Allow debugging?" prompt on the phone\'s screen.',
      'pop.help.p2': '<strong>Can\'t connect wirelessly?</strong> The phone and computer must be on the same Wi-Fi network. Guest networks often isolate devices from each other.',
      'pop.help.p3': '<strong>Setup interrupted?</strong> Don\'t unplug the cable or turn off the phone. If it gets stuck, you can close the wizard and restart it — it picks up from the start.',
      'copy.label': 'Copy',
      'finish.clear.title': 'Tell the customer before you start — the setup will delete the data of these apps:',
      'finish.clear.chats': '{name}: chats and account will be deleted; the customer should back up first',
      'finish.clear.app': '{name}: data and account will be deleted; the customer should back up first',
      'finish.clear.unknown': 'The phone\'s accounts could not be read: the setup may delete the data of the apps you keep. The customer should back up anything important first.',
      'finish.clear.ok': 'I told the customer; a backup was made or is not needed.',
      'finish.clear.need': 'Tick the box above before you start.',
      'close.back': 'Go back anyway',
      'reopen.once': 'The window closed unexpectedly and had to be reopened; you can carry on where you were.',
      'reopen.repeated': 'The window has closed and reopened several times. If a setup is under way, let it finish, then close the wizard and open it again. If it happens again, restart the computer or update its graphics driver.',
      'common.back': 'Back',

      // Preparation
      'prepare.eyebrow': 'Step 1 · Preparation',
      'prepare.title': 'First, get your phone ready.',
      'prepare.lead': 'This is a one-time setting — you won\'t be asked again.',
      'prepare.step1': 'On your phone, go to <strong>Settings → About Phone</strong>.',
      'prepare.step2': 'Tap <strong>Build Number</strong> 7 times in a row.',
      'prepare.step3': 'Go back to Settings — a <strong>Developer Options</strong> menu will appear.',
      'prepare.step4': 'In Developer Options, turn on <strong>USB Debugging</strong>.',
      'prepare.step5': 'Connect the phone to your computer with a USB cable (or wireless debugging).',
      'prepare.tip': '<strong>Can\'t find the setting?</strong> Type <strong>"USB debugging"</strong> or <strong>"QR"</strong> into your phone\'s <strong>Settings</strong> search box — it takes you straight there. As long as the phone is in <strong>Developer mode</strong>, cable, QR, or IP address — all three work.',
      'prepare.continue': 'Continue',

      // Device screen
      'device.eyebrow': 'Step 2 · Connection',
      'device.title': 'Connect your phone to your computer.',
      'device.lead': 'When your phone asks "Allow debugging?", tap Allow. The wizard will find your device automatically.',
      'device.searching': 'Searching for a device…',
      'device.tip.title': 'Tip:',
      'device.tip.wired': 'If this is the first time you connect your phone, make sure you approved the USB debugging permission.',
      'device.tip.wireless': 'The phone and the computer must be on the same Wi-Fi network. With a guest network or device isolation we may not find the phone.',
      'device.id.title': 'Is this the phone?',
      'device.id.device': 'Device',
      'device.id.serial': 'Serial no.',
      'device.confirm': 'Yes, this phone',
      'device.reset.text': 'This phone is no longer set up, it may have been reset: you can set it up again with a new setup.',
      'device.reset.setup': 'Start a new setup',
      'conn.wired.title': 'By cable',
      'conn.wired.sub': 'Connect with a USB cable',
      'conn.wireless.title': 'Wireless',
      'conn.wireless.sub': 'On the same Wi-Fi, with a QR code',
      'conn.method': 'Connection method',

      // Wireless pairing
      'wl.enable': 'On the phone: turn on <strong>Settings → Developer Options → Wireless debugging</strong>.',
      'wl.qr.help': 'Then tap <strong>"Pair device with QR code"</strong> and scan the code below — the rest happens on its own.',
      'wl.qr.reassure': 'After scanning, <strong>stay on this screen</strong> — we find the phone on the network ourselves and continue automatically from where you left off. Connecting may take a few seconds.',
      'wl.qr.refresh': 'Refresh code',
      'wl.manual.summary': 'QR didn\'t work? Connect by hand',
      'wl.manual.help': 'Tap <strong>"Pair device with pairing code"</strong> and enter what appears on the phone here.',
      'wl.pair.addr.label': 'Pairing address',
      'wl.pair.addr.ph': 'e.g. 192.168.1.42:37123',
      'wl.pair.code.label': 'Pairing code',
      'wl.pair.code.ph': 'e.g. 123456',
      'wl.pair.submit': 'Pair',
      'wl.pairing': 'Pairing…',
      'wl.pairedConnect': 'Paired. Now press "Connect" below.',
      'wl.pairFail': 'Pairing failed.',
      'wl.pairFailErr': 'Pairing failed. ',
      'wl.connect.find': 'We\'ll find the phone on the network ourselves — you don\'t need to type anything.',
      'wl.connect.manual.summary': 'If it isn\'t found, let me enter the address',
      'wl.connect.manual.label': 'The IP and port shown on the phone\'s "Wireless debugging" screen',
      'wl.connect.addr.ph': 'e.g. 192.168.1.42:39455',
      'wl.connect.submit': 'Connect',
      'wl.connecting': 'Connecting…',
      'wl.searching': 'Looking for the phone on the network…',
      'wl.connectedNoCable': 'Connected! No cable needed.',
      'wl.connectFail': 'Could not connect.',
      'wl.connectFailErr': 'Could not connect. ',
      'wl.check.address': 'Type the address as the phone\'s screen shows it, in the form ip:port, e.g. {example}.',
      'wl.check.code': 'The pairing code is the 6 digits on the phone\'s screen; type only those.',
      'qr.preparing': 'Preparing the code…',
      'qr.scanHint': 'Scan this code with your phone.',
      'qr.connected': 'Connected!',
      'qr.expired': 'Time is up. Press "Refresh code".',
      'qr.genFail': 'Could not create the code. ',
      'qr.badImage': 'The code\'s image was unreadable.',

      // Device search and reboot texts
      'dev.found': 'Device found',
      'dev.multi': 'More than one device connected',
      'dev.busy': 'Another wizard is setting this phone up',
      'dev.busyHint': 'Use the window that is setting this phone up, or connect another phone you want to set up.',
      'dev.multiHint': 'Keep only the phone you want to set up connected and unplug the others.',
      'dev.waitingAuth': 'Waiting for permission on the phone',
      'dev.allowHint': 'Answer Allow to the "Allow debugging?" question on your phone\'s screen.',
      'dev.noPermission': 'The phone is connected, but this computer may not open it',
      'dev.noSerial': 'The phone cannot be used over the cable',
      'dev.noResponse': 'The device is not responding',
      'dev.noResponseHint': 'Unplug the cable and plug it in again, or unlock your phone from the lock screen.',
      'dev.toolFail': 'The connection tool could not be started.',
      'dev.genericError': 'Something went wrong, shall we try again?',
      'dev.stillNotFound': 'Still not found: make sure your USB cable supports data transfer and your phone is unlocked.',
      'dev.cableWarnUsb': '<strong>Setup in progress</strong> — don\'t unplug the cable or turn off the phone. It\'ll say here when it\'s done.',
      'dev.cableWarnWifi': '<strong>Setup in progress</strong> — don\'t disconnect the phone from Wi-Fi or turn off its screen. It\'ll say here when it\'s done.',
      'dev.rebootIn': 'The phone will restart… ({n}s)',
      'dev.rebooting': 'The phone is restarting…',
      'dev.booting': 'The phone is starting — please unlock it, the wizard will continue automatically…',
      'dev.allowDebugWindow': 'The phone shows "Allow debugging from this computer?" — tap "Allow". (If you tick "Always allow", you won\'t be asked again.)',
      'dev.reconnectManual': 'We couldn\'t find the phone on the network automatically. Type the IP and port shown on the phone below and press "Connect".',
      'dev.wlOff': 'The phone started but "Wireless debugging" turned off. Turn it on on the phone: Settings → Developer options → "Wireless debugging". If you can\'t find it, type "Wireless debugging" into the search box in Settings. As soon as it\'s on, we continue automatically from where we left off.',
      'connection.back': 'Back to the setup options',
      'connection.secondsLeft': 'If the phone is not back within <strong>{n} s</strong>, the setup stops.',
      'progress.stopped': 'Stopped',
      'run.stoppedTitle': 'The setup stopped.',
      'cutoff.title': 'The last setup was cut off',
      'cutoff.lead': 'The last setup on this computer was cut off before it ended: {how}. The phone may be half set up.',
      'cutoff.closed': 'the wizard was closed while the setup was running',
      'cutoff.interrupted': 'the wizard closed or was stopped while the setup was running',
      'cutoff.customer': 'Customer',
      'cutoff.support': 'Support no.',
      'cutoff.phone': 'Phone',
      'cutoff.started': 'Started',
      'cutoff.stoppedAt': 'Where it stopped',
      'cutoff.step.launcher': 'installing Tavelle on the phone',
      'cutoff.step.phoneCheck': 'checking the phone',
      'cutoff.step.accounts': 'clearing the accounts',
      'cutoff.step.operatorPause': 'the accounts were cleared, "Continue" was awaited',
      'cutoff.step.deviceOwner': 'Tavelle was being set as the home screen',
      'cutoff.step.reboot': 'the phone was restarting',
      'cutoff.step.restore': 'the apps were being put back',
      'cutoff.step.done': 'the last checks were running',
      'cutoff.signIn': 'The customer has to sign in again to:',
      'cutoff.offPhone': ' (taken off the phone; put back when the setup is run again)',
      'cutoff.byHand': '{account} (the account was removed from the phone by hand)',
      'cutoff.nothingCleared': 'The setup had not deleted any app\'s data on the phone yet.',
      'cutoff.next': 'Connect the phone and start the setup again: it carries on where it stopped and writes this list on the result screen and the handover sheet too.',
      'cutoff.dismiss': 'Got it',
      'check.checking': 'Checking the phone for the setup…',
      'check.ready': 'The phone is ready for the setup.',
      'check.blocked': 'Before the setup starts, do this on the phone:',
      'check.failed': 'The phone could not be checked. Check the connection and press "Check again".',
      'check.again': 'Check again',
      'check.runBlocked': 'The setup is waiting. Do this on the phone; it goes on by itself once done:',
      'dev.notReady': 'The phone wasn\'t ready in time. Make sure "Wireless debugging" is on on the phone and try again.',
      'dev.retryFail': 'Could not retry. ',
      'dev.rebootRetryFail': 'Could not retry with a restart. ',

      // Returning operator
      'profile.eyebrow': 'Welcome back',
      'profile.greeting': 'Welcome.',
      'dyn.greetingName': 'Welcome, {name}.',
      'profile.leadPanel': 'Tavelle is recognized on this computer. When you want to do something with your device, you can connect your phone.',
      'profile.name': 'Name',
      'profile.support': 'Support no.',
      'profile.panel.connect': 'Connect / manage device',

      // Apps
      'apps.eyebrow': 'Step 3 · Apps',
      'apps.title': 'Which apps stay visible?',
      'apps.lead': 'The ones you check stay available on the phone. Access to the rest is closed — they aren\'t deleted, just out of reach. You can change this choice within the first 24 hours.',
      'apps.warning': '<strong>Don\'t skip the essentials.</strong> Don\'t forget banking, phone, messages, maps and work/school apps. Don\'t end up stuck while trying to detox. The ones with an <strong>Essential</strong> badge are checked for you.',
      'apps.status': 'Scanning apps…',
      'apps.found': '{n} apps found — check the ones you want to keep.',
      'apps.currentUnread': 'The phone\'s current list could not be read, so the essential apps are checked. {n} apps found — check what should stay.',
      'apps.none': 'No apps found. Check whether your phone is unlocked.',
      'apps.noConn': 'No phone connection found. Check the USB cable and try again with \'Back\'.',
      'apps.readFail': 'The apps could not be read. ',
      'apps.essential': 'essential',
      'apps.essentialBadgeTitle': 'If you remove this, you can\'t reach it for the whole period.',
      'apps.continue': 'Continue',

      // Finish
      'finish.eyebrow': 'Step 4 · Finish',
      'finish.title': 'You\'re ready to set up.',
      'finish.titleEdit': 'Ready to save your changes?',
      'finish.summaryNew': '{n} apps will stay selected. Access to the rest will close after setup.',
      'finish.summaryEdit': '{n} apps will stay selected. Access to the rest will be closed.',
      'finish.note': 'Once complete, Tavelle becomes your phone\'s home screen and applies the settings you chose. If you want to turn it off, use this wizard again, step by step.',
      'finish.mode.title': 'Usage mode',
      'finish.mode.normal': '<strong>Normal</strong> — a plain single page, apps only',
      'finish.mode.student': '<strong>Student</strong> — also include a focus timer and stats',
      'finish.presetLabel': 'Presets',
      'finish.preset.gentle': 'Gentle',
      'finish.preset.focus': 'Focus 30',
      'finish.preset.strict': 'Strict',
      'finish.q1.label': 'When can you earliest exit from the computer?',
      'finish.q2.label': 'If you never touch it, when should detox end by itself?',
      'finish.q2.unlimited': 'Open-ended',
      'finish.days.unit': 'days',
      'finish.daysN': '{n} days',
      'finish.day1': '1 day',
      'finish.previewUnlimited': 'You can exit yourself from the computer after {q1} (and any time after).',
      'finish.previewAuto': 'You can exit yourself from the computer after {q1} (and any time after). If you never touch it, it ends by itself after {q2}.',
      'finish.limit.q1': 'At least {min} and at most {max} days.',
      'finish.limit.q2Max': 'At most {max} days.',
      'finish.limit.q2Min': 'It cannot end before the earliest exit ({q1}).',
      'finish.notice.body2': 'Within the first <strong>24 hours</strong> you can change your mind or, if you picked the wrong app, leave <strong>without waiting</strong>.',
      'finish.recents': 'Keep the Recents button off <strong>(recommended)</strong>',
      'finish.customer.title': 'Customer details (optional)',
      'finish.customer.name': 'Full name',
      'finish.customer.support': 'Support no.',
      'finish.customer.remember': 'Remember on this computer when the setup is done',
      'finish.submit': 'Complete setup',
      'finish.anyway': 'Start anyway',
      'finish.saveChanges': 'Save Changes',
      'finish.sending': 'Sending the changes to the phone…',
      'finish.updateFail': 'The update failed. ',

      // Accounts
      'accounts.eyebrow': 'Setup · Preparation',
      'accounts.title': 'Preparing the phone…',
      'accounts.lead': 'We\'re setting a few things up automatically. Now and then you may need to give a small confirmation on the phone\'s screen — we\'ll tell you when.',
      'accounts.status': 'Checking…',
      'accounts.placeholder': 'The preparation steps will be listed here…',
      'accounts.recheck': 'Check now',
      'accounts.continue': 'Continue',
      'acc.checking': 'Checking…',
      'acc.checkFail': 'Could not start the check. ',
      'acc.rechecking': 'Checking…',
      'acc.recheckedOne': 'Checked ({time}): the account is still on the phone. Remove it on the phone, then press "Check now" again.',
      'acc.recheckedMany': 'Checked ({time}): the accounts are still on the phone. Remove them on the phone, then press "Check now" again.',
      'acc.continueFail': 'Could not continue. ',
      'acc.startFail': 'The setup could not be started. ',
      'progress.queued': 'Queued',
      'progress.preparing': 'Preparing',
      'progress.removeOnPhone': 'Remove on the phone',
      'progress.done': 'Done',
      'progress.waiting': 'Waiting',

      // Device owner
      'devowner.eyebrow': 'Setup · Device management',
      'devowner.title': 'Setting up the phone…',
      'devowner.lead': 'Tavelle is being set as your phone\'s permanent home screen. This may take a few minutes — don\'t disconnect the phone from the computer.',
      'devowner.cable': '<strong>Setup in progress</strong> — don\'t unplug the cable or turn off the phone. It\'ll say here when it\'s done.',
      'devowner.task0.title': 'Phone cleaned up',
      'devowner.task0.sub': 'Unneeded data is being cleared.',
      'devowner.task1.title': 'Turning on protection',
      'devowner.task1.sub': 'Security configurations are being applied.',
      'devowner.task2.title': 'Setting the permanent home screen',
      'devowner.task2.sub': 'Tavelle is being set as the home screen.',
      'devowner.task3.title': 'Sending settings to the phone',
      'devowner.task3.sub': 'Apps and restrictions are being transferred…',
      'devowner.task4.title': 'Finishing the setup',
      'devowner.task4.sub': 'Final checks are running…',
      'devowner.reconnect': 'We couldn\'t find the phone on the network automatically. On the phone, type the <strong>IP address and port</strong> from the <strong>"Wireless debugging"</strong> screen:',
      'devowner.reconnect.submit': 'Connect',
      'devowner.retry': 'Try Again',
      'devowner.rebootRetry': 'Try with a Restart',

      // Restore
      'restore.percent': '{pct}%',
      'restore.eyebrow': 'Setup · Apps',
      'restore.title': 'Preparing your apps…',
      'restore.lead': 'The apps you chose are being prepared on the phone. This may take a few minutes.',
      'restore.task0': 'Preparing the app list',
      'restore.task1': 'Installing apps',
      'restore.task2': 'Configuring',
      'restore.task3': 'Verifying the setup',
      'restore.reloginTitle': 'You will need to sign in to these apps again:',
      'restore.manualInstallTitle': 'These apps could not be installed on the phone; you may need to install them by hand:',
      'restore.someFailed': 'Some apps could not be brought back; check the phone and install any missing app by hand.',

      // Result
      'done.eyebrow': 'Done',
      'done.title': 'Setup complete.',
      'done.lead': 'The phone is now set up with Tavelle. You can safely unplug the USB cable.',
      'done.leadWifi': 'The phone is now set up with Tavelle. You can safely close the connection.',
      'done.name': 'Name',
      'done.support': 'Support no.',
      'done.trust.title': 'Good to know',
      'done.tr1': '<strong>You\'ll see a "Device management" notice on the phone.</strong> Android shows this on every managed phone. The items there are what an administrator <em>could</em> do — not what we do.',
      'done.tr2': '<strong>You</strong> decided which apps stay open; the software only applies that, plus blocks distracting sites.',
      'done.signInAgainTitle': 'The customer signs in again to these accounts you removed by hand:',
      'sheet.signInAgain': 'Accounts to sign in to again (removed by hand)',
      'done.tr3cleared': 'The data of these apps was deleted: {apps}. Your password is not reset, your location/messages/screen are not seen.',
      'done.tr3': 'Your data is <strong>not deleted</strong>, your password is <strong>not reset</strong>, your location/messages/screen are <strong>not seen</strong>.',
      'done.tr4': 'On the phone you can open <strong>Show Policies</strong> and verify this yourself.',
      'done.close': 'Close',

      // Handover sheet
      'sheet.print': 'Print the handover sheet',
      'sheet.reprint': 'Print the last handover sheet',
      'sheet.title': 'Tavelle — Handover sheet',
      'sheet.customer': 'Name',
      'sheet.phone': 'Phone',
      'sheet.date': 'Date',
      'sheet.support': 'Support no.',
      'sheet.relogin': 'Apps to sign in to again',
      'sheet.manual': 'Apps to install by hand',
      'sheet.none': 'None.',
      'sheet.lock': 'Lock options',
      'sheet.earliest': 'Earliest exit',
      'sheet.autoEnd': 'Ends by itself',
      'sheet.foot': 'If anything goes wrong, reach us with your support number: {n}',
      'sheet.noneRecorded': 'There is no recorded setup of this phone.',
      'sheet.cannotMake': 'The handover sheet could not be made: the result of this setup is no longer on this computer. Open the wizard again and use "Print the last handover sheet" on the profile panel.',
      'sheet.recordUnavailable': 'No record of this setup could be kept; what it did shows on this screen only.',
      'sheet.notLocked': 'This phone is not fully locked down yet',
      'sheet.notLockedUnread': 'Whether the phone is locked down could not be read.',
      'done.incomplete.eyebrow': 'Not finished',
      'done.incomplete.title': 'The phone is not locked down yet.',
      'done.incomplete.lead': 'The wizard checked the setup on the phone and did not find what is listed below. Do each of them on the phone, then press "Try Again": only what is missing is applied again.',
      'done.reapply': 'Try Again',
      'done.reapplying': 'Applying what is missing again and checking the phone again…',
      'devowner.notBack': 'These apps could not be put back on the phone; you may need to install them by hand:',
      'devowner.allBack': 'Every removed app is back on the phone.',

      // Close dialog
      'close.title': 'Setup in progress',
      'close.body': 'If you close now, the phone may be left half configured — the home screen may be set but your app settings not yet transferred. Finishing the setup is recommended.',
      'close.stay': 'Continue the setup',
      'close.quit': 'Close anyway',
    },
  };

  // The core's texts (core/src/lib/core_texts.hpp), keyed by the text as the core sends it, in the
  // language the page shows. "{}" stands for a variable part (a package, a code, adb's own words):
  // it is carried over, itself rendered when it is one of these texts, else left as it came.
  // The core sends Turkish; the window's own rejections are English and get a Turkish rendering.
  var coreTexts = {
    en: {
      'İşlem iptal edildi.': 'The operation was cancelled.',
      'Sihirbaz kayıtlarını tutacağı {} klasörünü oluşturamadı ya da oraya yazamıyor. Kurulumlar yine yapılır ama kayıtları, hatırlanan müşteri ve pencere boyutu saklanmaz. Bu klasörün sana ait ve yazılabilir olduğundan emin olup sihirbazı yeniden aç.': 'The wizard could not create the folder {} where it keeps its records, or cannot write to it. Setups still work, but their records, the remembered customer and the window size are not kept. Make sure this folder is yours and can be written to, then open the wizard again.',
      'Sihirbaz uygulama simgelerini saklayacağı {} klasörünü oluşturamadı ya da oraya yazamıyor: simgeler her açılışta telefondan yeniden alınır. Bu klasörün sana ait ve yazılabilir olduğundan emin olup sihirbazı yeniden aç.': 'The wizard could not create the folder {} where it keeps the app icons, or cannot write to it: the icons are fetched from the phone again each time. Make sure this folder is yours and can be written to, then open the wizard again.',
      'Sihirbaz kayıtlarını tutacak bir klasör bulamadı (HOME tanımlı değil). Kurulumlar yine yapılır ama kayıtları ve hatırlanan müşteri saklanmaz. Sihirbazı kendi kullanıcı hesabınla başlat.': 'The wizard found no folder for its records (HOME is not set). Setups still work, but their records and the remembered customer are not kept. Start the wizard from your own user account.',
      'Beklenmeyen hata: {}': 'Unexpected error: {}',
      'Bu telefonun üreticisi, Tavelle\'nin bu telefonu yönetmesine izin vermiyor: kurulum bu telefonda yapılamaz, yeniden denemek de işe yaramaz. Tavelle\'yi başka bir telefonla kullan.': 'This phone\'s maker does not allow Tavelle to manage this phone: the setup cannot be done on this phone, and trying again will not help. Use Tavelle with another phone.',
      'Tavelle telefonun cihaz yöneticisi olarak görünmüyor. Telefonun bağlı ve kilidinin açık olduğundan emin olup "Tekrar Dene"ye bas.': 'Tavelle does not show as the phone\'s device owner. Make sure the phone is connected and unlocked, then press "Try Again".',
      'Tavelle, izin verilen uygulamaların listesini almadı. Telefonun kilidini açık tutup "Tekrar Dene"ye bas.': 'Tavelle did not take the list of allowed apps. Keep the phone unlocked and press "Try Again".',
      'Tavelle\'nin erişilebilirlik hizmeti açılamadı. {} Sonra "Tekrar Dene"ye bas.': 'Tavelle\'s accessibility service could not be turned on. {} Then press "Try Again".',
      'Tavelle\'ye güvenli ayarları değiştirme izni verilemedi. {} Sonra "Tekrar Dene"ye bas.': 'Tavelle could not be given the right to change secure settings. {} Then press "Try Again".',
      'Telefon, Tavelle\'yi pil tasarrufunun dışında tutmadı. Telefonda Ayarlar → Uygulamalar → Tavelle → Pil bölümünden "Kısıtlama yok"u seç, sonra "Tekrar Dene"ye bas.': 'The phone did not exempt Tavelle from battery saving. On the phone, choose "No restrictions" under Settings → Apps → Tavelle → Battery, then press "Try Again".',
      'Bu telefonda tamamlanmayı bekleyen bir kurulum yok: kurulum durmuş ya da sihirbaz yeniden açılmış. Telefonu yeniden bağlayıp kurulumu yeniden başlat.': 'No setup is waiting to be completed on this phone: the setup stopped or the wizard was opened again. Connect the phone again and start the setup again.',
      'Bağlantı yenileniyor…': 'Renewing the connection…',
      'Telefonla bağlantı bir dakika içinde geri gelmedi ve kurulum durdu. Telefonun kablosunu (ya da Wi-Fi bağlantısını) kontrol edip kurulumu yeniden başlat: yedekler telefonda duruyor, kurulum kaldığı yerden devam eder.': 'The connection to the phone did not come back within a minute and the setup stopped. Check the phone\'s cable (or its Wi-Fi connection) and start the setup again: the backups stay on the phone and the setup carries on where it left off.',
      'Bu bilgisayardaki başka bir program farklı sürümde bir adb kullanıyor ve telefonla bağlantıyı sürekli yeniden başlatıyor. Kurulum bitene kadar o programı (ör. Android Studio ya da bir ekran yansıtma aracı) kapat. Sihirbazın kullandığı adb: {}': 'Another program on this computer uses a different version of adb and keeps restarting the connection to the phone. Close that program (for example Android Studio or a screen-mirroring tool) until the setup is done. The adb the wizard uses: {}',
      'Telefon bilgisayarda görünmüyor: kablosu çıkmış olabilir. Telefonu yeniden tak ve kilidini aç; geri gelince kurulum kaldığı yerden sürer.': 'The computer does not see the phone: its cable may have come out. Plug the phone in again and unlock it; once it is back, the setup carries on where it was.',
      'Telefon ağda görünmüyor. Telefonun aynı Wi-Fi ağında, ekranının açık ve "Kablosuz hata ayıklama"nın açık olduğundan emin ol; geri gelince kurulum kaldığı yerden sürer.': 'The phone is not seen on the network. Make sure the phone is on the same Wi-Fi network, its screen is on and "Wireless debugging" is on; once it is back, the setup carries on where it was.',
      'Bu telefon şu anda başka bir sihirbaz penceresinde kuruluyor. O kurulum bitene kadar bekle ya da kuruluma o pencereden devam et.': 'Another wizard window is setting this phone up right now. Wait until that setup ends, or carry on with it in that window.',
      'Bu telefon artık kurulu değil, sıfırlanmış olabilir: telefonu yeniden bağlayıp yeni bir kurulum yap.': 'This phone is no longer set up, it may have been reset: connect it again and run a new setup.',
      'Değişiklikler telefondaki Tavelle\'ye ulaşmadı. Telefonun bağlı ve kilidinin açık olduğundan emin olup tekrar kaydet.': 'The changes did not reach Tavelle on the phone. Make sure the phone is connected and unlocked, then save again.',
      'Bu telefon şu anda başka bir bilgisayarda ({}) kuruluyor. O kurulum bitene kadar bekle ya da kuruluma o bilgisayardan devam et.': 'Another computer ({}) is setting this phone up right now. Wait until that setup ends, or carry on with it at that computer.',
      'Dükkânın veritabanına ulaşılamadı ve bu telefon Wi-Fi ile bağlı olduğu için şu anda başka bir bilgisayar da onu kuruyor olabilir; bu yüzden kurulum başlamadı. Ağ bağlantısını kontrol edip tekrar dene, ya da telefonda başka bir bilgisayar olmadığından eminsen "Yine de başlat"a bas.': 'The shop\'s database could not be reached, and since this phone is on Wi-Fi another computer may be setting it up right now; so the setup did not start. Check the network and try again, or press "Start anyway" if you are sure no other computer is on this phone.',
      'Dükkânın veritabanına ulaşılamadı; telefon kabloyla bağlı olduğu için kurulum yalnızca bu bilgisayarın kilidiyle sürüyor ve kayıtlar veritabanına sonra gönderilecek.': 'The shop\'s database could not be reached; since the phone is on the cable, the setup goes on with this computer\'s lock only, and the records will be sent to the database later.',
      'config.json\'daki veritabanı bağlantısı bir parola içerdiği için kullanılmıyor ve kayıtlar yalnızca bu bilgisayarda tutuluyor; parolayı bağlantıdan çıkarıp ~/.pgpass dosyasına ya da pg_service.conf\'a yaz.': 'The database connection in config.json contains a password, so it is not used and the records stay on this computer only; take the password out of the connection and put it in ~/.pgpass or pg_service.conf.',
      'config.json\'daki veritabanı bağlantısı okunamadığı için kullanılmıyor ve kayıtlar yalnızca bu bilgisayarda tutuluyor; bağlantıyı "postgresql://kullanici@sunucu/veritabani" ya da "service=ad" biçiminde yaz.': 'The database connection in config.json cannot be read, so it is not used and the records stay on this computer only; write it as "postgresql://user@server/database" or "service=name".',
      'Kayıtlar merkeze gönderilemiyor': 'Records cannot be sent to the shop\'s database',
      'Bu telefon kilitlenemedi: sihirbazların ortak kilit klasörü ({}) kullanılamıyor, bu yüzden kurulum başlamadı. Bilgisayarı yeniden başlatıp tekrar dene; sorun sürerse bu klasörü bilgisayarın yöneticisine göster.': 'This phone could not be locked: the wizards\' shared lock folder ({}) cannot be used, so the setup did not start. Restart the computer and try again; if the problem persists, show this folder to the computer\'s administrator.',
      'Telefonun kimliği okunamadı, bu yüzden kurulum başlamadı. Telefonun kilidini aç, kabloyu çıkarıp yeniden tak (kablosuz bağlantıda telefonu yeniden bağla) ve kurulumu yeniden başlat.': 'The phone\'s identity could not be read, so the setup did not start. Unlock the phone, unplug the cable and plug it in again (over Wi-Fi, connect the phone again) and start the setup again.',
      '[adb çıktı vermeden başarısız oldu, çıkış kodu: {} - muhtemelen USB/kablosuz bağlantı aktarım sırasında koptu]': '[adb failed without output, exit code: {} - the USB/wireless connection probably dropped during the transfer]',
      'bilinmiyor': 'unknown',
      'adb başlatılamadı: {}': 'adb could not be started: {}',
      'Komut zaman aşımı ({}s)': 'The command timed out ({}s)',
      'adb çalıştırma hatası: {}': 'adb run error: {}',
      'Telefonun yanıtı beklenenden çok uzun olduğu için okunmadı. Tekrar dene; sorun sürerse telefonu yeniden başlatıp yeniden bağla.': 'The phone\'s answer was far longer than expected, so it was not read. Try again; if it keeps happening, restart the phone and connect it again.',
      'Telefon Wi-Fi\'ye bağlı görünmüyor. Telefonu Wi-Fi\'ye bağlayıp tekrar dene.': 'The phone does not seem to be on Wi-Fi. Connect the phone to Wi-Fi and try again.',
      'Kablosuz mod açılamadı: {}': 'Wireless mode could not be turned on: {}',
      'Kablosuz bağlantı kurulamadı. Telefon ve bilgisayarın AYNI Wi-Fi ağında olduğundan emin olup tekrar dene.': 'The wireless connection could not be made. Make sure the phone and the computer are on the SAME Wi-Fi network and try again.',
      'Eşleştirme adresi "ip:port" biçiminde olmalı (telefonun ekranında yazıyor).': 'The pairing address must be in the form "ip:port" (it is shown on the phone\'s screen).',
      'Telefonun ekranındaki 6 haneli eşleştirme kodunu gir.': 'Enter the 6-digit pairing code shown on the phone\'s screen.',
      'Eşleştirme başarısız. Kod ve adresi kontrol et (telefon ekranı açık kalsın). Ayrıntı: {}': 'Pairing failed. Check the code and the address (keep the phone\'s screen on). Details: {}',
      'Eşleştirme sonucu belirsiz: {}': 'The pairing result is unclear: {}',
      'Telefon ağda bulunamadı.': 'The phone was not found on the network.',
      'Ne yazdığın adres ({}) ne de ağda bulunan adres yanıt verdi.': 'Neither the address you typed ({}) nor the address found on the network answered.',
      'Bağlanılamadı. Telefonun ve bilgisayarın AYNI Wi-Fi ağında olduğundan ve telefonda "Kablosuz hata ayıklama"nın AÇIK olduğundan emin ol. {}': 'Could not connect. Make sure the phone and the computer are on the SAME Wi-Fi network and that "Wireless debugging" is ON on the phone. {}',
      'QR henüz okutulmadı.': 'The QR code has not been scanned yet.',
      'Eşleştirme tamamlanamadı: {}': 'Pairing could not be completed: {}',
      'Eşleşti ama bağlanılamadı. Telefonda "Kablosuz hata ayıklama" açık mı?': 'Paired but could not connect. Is "Wireless debugging" on on the phone?',
      'Bu bilgisayardaki adb, kablosuz eşleştirme için fazla eski. Telefonu USB kablosuyla bağla ya da sihirbazın yanındaki "platform-tools" klasörüne adb\'nin 30 veya daha yeni bir sürümünü koy.': 'The adb on this computer is too old for wireless pairing. Connect the phone with a USB cable, or put adb 30 or newer in the "platform-tools" folder beside the wizard.',
      'Telefon eşleştirmeyi kabul etmedi: kodu kontrol edip telefonun eşleştirme ekranı açıkken yeniden dene ya da QR kodu yeniden okut.': 'The phone did not accept the pairing: check the code and try again while the phone\'s pairing screen is open, or scan the QR code again.',
      'Bu adreste eşleştirme bekleyen bir telefon yok: telefonun eşleştirme ekranının açık olduğundan ve adresin (ip:port) o ekranda yazan adres olduğundan emin olup yeniden dene.': 'No phone is waiting to pair at this address: make sure the phone\'s pairing screen is open and that the address (ip:port) is the one it shows, then try again.',
      'Eşleştirme olmadı: kod yanlış ya da bu adreste eşleştirme bekleyen bir telefon yok; telefonun eşleştirme ekranı açıkken oradaki adresi (ip:port) ve kodu kontrol edip yeniden dene ya da QR kodu yeniden okut.': 'Pairing did not happen: the code is wrong or no phone is waiting to pair at this address; with the phone\'s pairing screen open, check the address (ip:port) and the code it shows and try again, or scan the QR code again.',
      'adb bu eşleştirme adresini okuyamadı: telefonun eşleştirme ekranında yazan adresi 192.168.1.42:37123 gibi ip:port biçiminde yaz.': 'adb could not read this pairing address: type the address shown on the phone\'s pairing screen in the form ip:port, like 192.168.1.42:37123.',
      'Ağda kablosuz hata ayıklaması açık birden fazla telefon var; doğru telefona bağlanmak için telefonun "Kablosuz hata ayıklama" ekranında yazan adresi (ip:port) yaz.': 'Several phones with wireless debugging on are on the network; to connect to the right one, type the address (ip:port) shown on the phone\'s "Wireless debugging" screen.',
      'Yazdığın adres ({}) yanıt vermedi ve ağda kablosuz hata ayıklaması açık birden fazla telefon var; doğru telefona bağlanmak için telefonun "Kablosuz hata ayıklama" ekranında yazan adresi (ip:port) yaz.': 'The address you typed ({}) did not answer and several phones with wireless debugging on are on the network; to connect to the right one, type the address (ip:port) shown on the phone\'s "Wireless debugging" screen.',
      'Yazdığın adres ({}) yanıt vermedi; bunun yerine ağda bulunan telefona bağlanıldı: {}. Kurmak istediğin telefon buysa "Evet, bu telefon"a bas; değilse telefonun "Kablosuz hata ayıklama" ekranındaki adresi yazıp yeniden bağlan.': 'The address you typed ({}) did not answer; the wizard connected to the phone it found on the network instead: {}. If this is the phone you want to set up, press "Yes, this phone"; if not, type the address shown on the phone\'s "Wireless debugging" screen and connect again.',
      'Kabloyla bağlı telefona bu bilgisayarda erişim izni yok: adb\'nin udev kurallarını kur (Debian\'da adb 34 ile "android-udev-rules", adb 29 ile "android-sdk-platform-tools-common" paketi), kullanıcını "plugdev" grubuna ekleyip oturumu yeniden aç, sonra telefonu çıkarıp yeniden tak.': 'This computer may not open the phone on the cable: install adb\'s udev rules (on Debian the "android-udev-rules" package with adb 34, "android-sdk-platform-tools-common" with adb 29), add your user to the "plugdev" group and log in again, then unplug the phone and plug it in again.',
      'Kabloyla bağlı telefon seri numarasını bildirmiyor, bu yüzden yalnızca Wi-Fi üzerinden kullanılabilir: telefonu kablosuz hata ayıklamayla bağla.': 'The phone on the cable does not report its serial number, so it can only be used over Wi-Fi: connect it by wireless debugging.',
      'Uygulama listesi telefondan tam olarak alınamadı. Bağlantıyı kontrol edip tekrar dene.': 'The app list could not be read fully from the phone. Check the connection and try again.',
      'Kontrol ediliyor…': 'Checking…',
      'Telefon kullanıcı listesini vermiyor; telefonun kilidini aç ya da telefonu yeniden bağla, biz denemeyi sürdürüyoruz.': 'The phone does not give its list of users; unlock the phone or reconnect it, we keep trying.',
      'Telefon hesap listesini vermiyor; telefonun kilidini aç ya da telefonu yeniden bağla, biz denemeyi sürdürüyoruz.': 'The phone does not give its list of accounts; unlock the phone or reconnect it, we keep trying.',
      'Telefon uygulama listesini vermiyor; telefonun kilidini aç ya da telefonu yeniden bağla, biz denemeyi sürdürüyoruz.': 'The phone does not give its list of apps; unlock the phone or reconnect it, we keep trying.',
      'Telefon hazırlanıyor, lütfen bekle…': 'Preparing the phone, please wait…',
      'Öksüz hesap izleri kaldı — telefon yeniden başlatılıp temizlenecek…': 'Orphaned account traces remain — the phone will be restarted and cleaned…',
      'Yukarıda gördüğün hesapları telefonda Ayarlar → Hesaplar\'da tek tek açıp "Hesabı kaldır"a dokun. Bittiğinde aşağıdaki "Şimdi kontrol et"e bas — gerisini biz hallederiz.': 'On the phone, open each account you see above under Settings → Accounts and tap "Remove account". When you are done, press "Check now" below — we\'ll take care of the rest.',
      'Yukarıda gördüğün hesabı telefonda açıp "Hesabı kaldır"a dokun, sonra aşağıdaki "Şimdi kontrol et"e bas.': 'Open the account you see above on the phone and tap "Remove account", then press "Check now" below.',
      'Telefonun hesap listesi güvenli biçimde okunamadığı için yukarıdaki hesapları telefonda Ayarlar → Hesaplar\'da tek tek açıp "Hesabı kaldır"a dokunarak elle kaldır, sonra aşağıdaki "Şimdi kontrol et"e bas.': 'The phone\'s account list could not be read safely, so remove the accounts above by hand: on the phone, open each one under Settings → Accounts and tap "Remove account", then press "Check now" below.',
      'Telefon hazır!': 'The phone is ready!',
      'Telefon bilgisayardan uygulama kurulmasına izin vermiyor. Telefonda Ayarlar → Ek ayarlar → Geliştirici seçenekleri\'nde "USB ile yükle" (Install via USB) anahtarını aç; Xiaomi bunun için Xiaomi hesabıyla oturum açılmış olmasını ve takılı bir SIM kart ister.': 'The phone does not allow apps to be installed from the computer. On the phone, turn on "Install via USB" under Settings → Additional settings → Developer options; Xiaomi asks for a signed-in Xiaomi account and an inserted SIM card for this.',
      'Telefon bilgisayardan uygulama kurulmasını engelliyor. Telefonda Ayarlar → Güvenlik ve gizlilik → Otomatik Engelleyici\'yi (Auto Blocker) kapat, sonra "Tekrar kontrol et"e bas.': 'The phone blocks apps installed from the computer. On the phone, turn off Settings → Security and privacy → Auto Blocker, then press "Check again".',
      'Telefon bilgisayardan kurulan uygulamayı doğrulamadan geçirmedi. Telefonda Ayarlar → Geliştirici seçenekleri\'nde "USB üzerinden uygulamaları doğrula" (Verify apps over USB) anahtarını kapat, sonra "Tekrar kontrol et"e bas.': 'The phone did not let the app installed from the computer pass its verification. On the phone, turn off "Verify apps over USB" under Settings → Developer options, then press "Check again".',
      'Telefon bilgisayardan uygulama kurulmasına izin vermiyor. Telefonda Ayarlar → Geliştirici seçenekleri\'nde bilgisayardan kurulumu engelleyen anahtarı ("USB ile yükle" ya da "USB üzerinden uygulamaları doğrula") düzelt, sonra "Tekrar kontrol et"e bas.': 'The phone does not allow apps to be installed from the computer. On the phone, under Settings → Developer options, fix the switch that blocks installs from the computer ("Install via USB" or "Verify apps over USB"), then press "Check again".',
      'Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Ayarlar → Ek ayarlar → Geliştirici seçenekleri\'nde "USB hata ayıklama (Güvenlik ayarları)" anahtarını aç ve telefonu yeniden başlat; Xiaomi bunun için Xiaomi hesabı ve SIM kart ister, o hesabı kurulum tamamlanmadan önce yeniden kaldırman gerekecek.': 'The phone does not allow settings and permissions from the computer. On the phone, turn on "USB debugging (Security settings)" under Settings → Additional settings → Developer options and restart the phone; Xiaomi asks for a Xiaomi account and a SIM card for this, and that account must be removed again before the setup finishes.',
      'Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Ayarlar → Ek ayarlar → Geliştirici seçenekleri\'nde "İzin izlemeyi devre dışı bırak" (Disable permission monitoring) anahtarını aç.': 'The phone does not allow settings and permissions from the computer. On the phone, turn on "Disable permission monitoring" under Settings → Additional settings → Developer options.',
      'Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Geliştirici seçenekleri\'nde USB hata ayıklamayla ayar ve izin verilmesini engelleyen anahtarı bulup düzelt ve telefonu yeniden başlat.': 'The phone does not allow settings and permissions from the computer. On the phone, find the switch in Developer options that blocks settings and permissions over USB debugging, fix it and restart the phone.',
      'Telefonda Güvenli Klasör ("{}") var. {}': 'The phone has a Secure Folder ("{}"). {}',
      'Telefonda Ayarlar → Güvenlik ve gizlilik → Güvenli Klasör → Diğer ayarlar → Kaldır ile onu kaldır (içindeki veriler silinir).': 'On the phone, remove it with Settings → Security and privacy → Secure Folder → More settings → Uninstall (the data in it is deleted).',
      'Telefonda Dual Messenger ("{}") açık. {}': 'Dual Messenger ("{}") is on. {}',
      'Telefonda Ayarlar → Gelişmiş özellikler → Dual Messenger\'da her uygulamanın anahtarını kapat.': 'On the phone, turn off the switch of every app under Settings → Advanced features → Dual Messenger.',
      'Telefonda İkili uygulamalar ("{}") açık. {}': 'Dual apps ("{}") is on. {}',
      'Telefonda Ayarlar → Uygulamalar → İkili uygulamalar\'da her uygulamanın ikinci kopyasını kapat.': 'On the phone, turn off the second copy of every app under Settings → Apps → Dual apps.',
      'Telefonda İkinci alan ("{}") var. {}': 'The phone has a Second space ("{}"). {}',
      'Telefonda Ayarlar → Özel özellikler → İkinci alan\'dan ikinci alanı sil.': 'On the phone, delete the second space under Settings → Special features → Second space.',
      'Telefonda uygulama klonları ("{}") var. {}': 'The phone has app clones ("{}"). {}',
      'Telefonda Ayarlar → Uygulamalar → Uygulama klonlayıcı\'da her klonu kapat.': 'On the phone, turn off every clone under Settings → Apps → App cloner.',
      'Telefonda bir iş profili ("{}") var. Telefonda Ayarlar → Hesaplar → İş profili\'nden iş profilini kaldır.': 'The phone has a work profile ("{}"). On the phone, remove the work profile under Settings → Accounts → Work profile.',
      'Telefonda özel alan ("{}") var. Telefonda Ayarlar → Güvenlik ve gizlilik → Özel alan\'dan özel alanı sil.': 'The phone has a private space ("{}"). On the phone, delete the private space under Settings → Security and privacy → Private space.',
      'Telefonda "{}" adlı ek bir kullanıcı ya da profil var. {}': 'The phone has another user or profile named "{}". {}',
      'Telefonda Ayarlar → Sistem → Birden fazla kullanıcı\'dan onu sil; yalnızca telefonun sahibi kalmalı.': 'On the phone, delete it under Settings → System → Multiple users; only the phone\'s owner may remain.',
      'Telefonun kullanıcı listesi okunamadı ("{}"). Telefonda Ayarlar → Sistem → Birden fazla kullanıcı\'dan telefonun sahibi dışındaki kullanıcıları ve profilleri sil, sonra "Tekrar kontrol et"e bas.': 'The phone\'s list of users could not be read ("{}"). On the phone, delete every user and profile but the owner under Settings → System → Multiple users, then press "Check again".',
      'Bu telefonu zaten başka bir uygulama ("{}") yönetiyor. Yönetimi o uygulamanın içinden kaldır ya da telefonu fabrika ayarlarına sıfırla.': 'Another app ("{}") already manages this phone. Remove the management from inside that app, or reset the phone to factory settings.',
      'Telefonun sahibinin profilini bir uygulama ("{}") denetliyor; Family Link ebeveyn denetimi buna bir örnek. Denetimi o uygulamadan kaldır ya da telefonu fabrika ayarlarına sıfırla.': 'An app ("{}") supervises the owner\'s profile on the phone; Family Link parental controls are one example. Remove the supervision in that app, or reset the phone to factory settings.',
      'Tavelle\'nin kurulum dosyası (APK) sihirbazın klasöründe yok ve telefonda da Tavelle kurulu değil. Tavelle APK dosyasını sihirbazla aynı klasöre koy, sonra "Tekrar kontrol et"e bas.': 'Tavelle\'s install file (APK) is not in the wizard\'s folder, and Tavelle is not installed on the phone either. Put the Tavelle APK file in the same folder as the wizard, then press "Check again".',
      'Tavelle telefona kurulamadı (telefonun yanıtı: {}). Telefonda boş yer olduğundan emin ol, kabloyu çıkarıp yeniden tak ve "Tekrar kontrol et"e bas.': 'Tavelle could not be installed on the phone (the phone\'s answer: {}). Make sure the phone has free space, unplug and replug the cable and press "Check again".',
      'Telefon sorulara yanıt vermedi. Telefonun kilidini aç ve kabloyu (ya da Wi-Fi bağlantısını) kontrol et; sihirbaz birkaç saniyede bir yeniden dener.': 'The phone did not answer. Unlock the phone and check the cable (or the Wi-Fi connection); the wizard tries again every few seconds.',
      'Bu telefonun yazılımı (ColorOS, realme UI ya da OxygenOS) tanımadığı yönetici uygulamalarını reddedebilir. Kurulum yine de denenecek; telefon reddederse sihirbaz bunu söyler.': 'This phone\'s software (ColorOS, realme UI or OxygenOS) may refuse management apps it does not know. The setup will try anyway; if the phone refuses, the wizard says so.',
      'Xiaomi, bilgisayardan yapılan her kurulumu telefonda onaylatır: kurulum boyunca telefonun ekranını açık tut ve her soruda "Yükle"ye dokun. "Hayır"a dokunulursa telefon bunu hatırlar ve o uygulamanın kurulumunu bir daha sormadan reddeder.': 'Xiaomi asks on the phone to confirm every install from the computer: keep the phone\'s screen on during the setup and tap "Install" at every question. If "No" is tapped, the phone remembers it and refuses that app\'s install without asking again.',
      'Telefon henüz tam hazır değil.\n"Tekrar Dene"ye bas — kaldığı yerden devam eder.': 'The phone is not quite ready yet.\nPress "Try Again" — it continues where it left off.',
      'Bu telefonda zaten başka bir cihaz yönetimi kayıtlı.\nTelefonda Ayarlar → Güvenlik → Cihaz yönetici uygulamaları bölümünden mevcut yönetimi kaldırıp "Tekrar Dene"yin.': 'Another device management is already registered on this phone.\nRemove it on the phone under Settings → Security → Device admin apps, then press "Try Again".',
      'Telefonda ek kullanıcı veya misafir profili açık görünüyor.\nAyarlar → Kullanıcılar bölümünden ek profilleri kaldırıp "Tekrar Dene"yin.': 'An extra user or a guest profile seems to be active on the phone.\nRemove the extra profiles under Settings → Users, then press "Try Again".',
      'Tavelle uygulaması telefonda kurulu görünmüyor.\nKurulum dosyasının sihirbazla aynı klasörde olduğundan emin olup "Tekrar Dene"yin.': 'The Tavelle app does not seem to be installed on the phone.\nMake sure its installation file is in the same folder as the wizard, then press "Try Again".',
      'Bu telefonun Android sürümü bu kurulumu desteklemiyor veya çok eski.\nDaha güncel bir Android sürümüne sahip bir telefonla deneyin.': 'This phone\'s Android version does not support this setup or is too old.\nTry a phone with a newer Android version.',
      'Kurulum tamamlanamadı.\n"Tekrar Dene"ye bas — sihirbaz otomatik olarak yeniden dener. Sorun sürerse telefonu bir kez yeniden başlatmayı dene.': 'The setup could not be completed.\nPress "Try Again" — the wizard tries again by itself. If the problem persists, try restarting the phone once.',
      'Bazı uygulamaların hesap izi otomatik yöntemlerle temizlenemedi. Bu genellikle yalnızca cihazın TAM olarak yeniden başlatılmasıyla çözülür.': 'Some apps\' account traces could not be cleared automatically. This is usually solved only by a FULL restart of the device.',
      'Telefonda ek bir profil var. Güvenli Klasör varsa: {} Dual Messenger açıksa: {}': 'The phone has an extra profile. If there is a Secure Folder: {} If Dual Messenger is on: {}',
      'Telefonda ek bir alan var. İkinci alan varsa: {} İkili uygulamalar açıksa: {}': 'The phone has an extra space. If there is a Second space: {} If Dual apps is on: {}',
      'Telefonda uygulama klonları var. {}': 'The phone has app clones. {}',
      'Telefonda ek bir kullanıcı ya da profil var (misafir, ikinci kullanıcı, iş profili, özel alan ya da uygulama kopyası). {}': 'The phone has an extra user or profile (a guest, a second user, a work profile, a private space or an app clone). {}',
      'Bu telefonda başka bir uygulama zaten cihaz sahibi ("device owner") olarak kayıtlı. Yönetimi o uygulamanın kendi ayarlarından kaldır ya da telefonu fabrika ayarlarına sıfırla.': 'Another app is already registered as this phone\'s "device owner". Remove its management in that app\'s own settings, or reset the phone to factory settings.',
      'Bu telefonda bir profil yöneticisi var (örneğin Google Family Link ebeveyn denetimi). Önce o denetimi kaldır ya da telefonu fabrika ayarlarına sıfırla.': 'This phone has a profile owner (for example Google Family Link parental supervision). Remove that supervision first, or reset the phone to factory settings.',
      'Telefon kurulumu onaylamadı: ekranındaki soruda "Yükle"ye ("Install") dokunulmadı ya da "Hayır" dendi. Bir "Hayır"ı telefon hatırlar ve o uygulamayı bir daha sormadan reddeder: telefonda Ayarlar → Uygulamalar → İzinler → "Install via USB" bölümünde o uygulamanın reddini kaldır (bulamazsan Ayarlar\'daki arama kutusuna "Install via USB" yaz), sonra "Tekrar kontrol et"e bas ve telefonda "Yükle"ye dokun.': 'The phone did not confirm the install: "Install" was not tapped at its question, or "No" was. The phone remembers a "No" and refuses that app from then on without asking: on the phone, lift that app\'s refusal under Settings → Apps → Permissions → "Install via USB" (if you cannot find it, type "Install via USB" into the search box of Settings), then press "Check again" and tap "Install" on the phone.',
      'Bu telefonun üreticisi, Tavelle\'nin telefonu yönetmesine izin vermiyor; telefondaki hiçbir ayar bunu değiştirmez.': 'This phone\'s maker does not allow Tavelle to manage the phone; no setting on the phone changes that.',
      'Telefonda \'Yükle\'ye dokun': 'Tap \'Install\' on the phone',
    },
    tr: {
      'QR code could not be drawn': 'QR kodu çizilemedi',
      'command {} not found': '{} komutu bulunamadı',
      'invalid args for command `{}`: {}': '`{}` komutunun argümanları geçersiz: {}',
      'calls are accepted only from the wizard\'s own page': 'Çağrılar yalnızca sihirbazın kendi sayfasından kabul edilir',
      'no mouse button is held down': 'Basılı tutulan bir fare düğmesi yok',
    },
  };

  var patterns = {}; // language → [{ re, holes, out }], longest pattern first

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  function compiled(lang) {
    if (patterns[lang]) return patterns[lang];
    var dict = coreTexts[lang] || {};
    patterns[lang] = Object.keys(dict)
      .sort(function (a, b) { return b.length - a.length; })
      .map(function (source) {
        var parts = source.split('{}');
        return {
          re: new RegExp('^' + parts.map(escapeRegExp).join('([\\s\\S]*?)') + '$'),
          holes: parts.length - 1,
          out: dict[source],
        };
      });
    return patterns[lang];
  }

  // A core text in the page's language, with its variable parts carried over; any other text
  // (adb's own output, a text from the phone) is returned as it came. Plain text, never markup.
  function core(text, depth) {
    if (typeof text !== 'string' || !text) return text;
    var level = depth || 0;
    if (level > 3) return text;
    var list = compiled(current);
    for (var i = 0; i < list.length; i++) {
      var m = list[i].re.exec(text);
      if (!m) continue;
      var n = 0;
      return list[i].out.replace(/\{\}/g, function () {
        n += 1;
        return core(m[n], level + 1);
      });
    }
    return text;
  }

  var current = 'tr';

  function lookup(key) {
    var dict = dictionaries[current];
    if (dict && Object.prototype.hasOwnProperty.call(dict, key)) return dict[key];
    return undefined;
  }

  function t(key, fallback) {
    var text = lookup(key);
    if (text !== undefined) return text;
    return fallback !== undefined && fallback !== null ? fallback : key;
  }

  function tf(key, fallback, params) {
    var text = t(key, fallback);
    if (!params) return text;
    Object.keys(params).forEach(function (name) {
      text = text.split('{' + name + '}').join(String(params[name]));
    });
    return text;
  }

  function applyI18n(root) {
    var dict = dictionaries[current];
    if (!dict) return; // Turkish: the markup already holds the texts
    var scope = root || document;
    var marked = scope.querySelectorAll('[data-i18n]');
    for (var i = 0; i < marked.length; i++) {
      var key = marked[i].getAttribute('data-i18n');
      if (Object.prototype.hasOwnProperty.call(dict, key)) marked[i].innerHTML = dict[key];
    }
    var attributed = scope.querySelectorAll('[data-i18n-attr]');
    for (var j = 0; j < attributed.length; j++) {
      var pairs = attributed[j].getAttribute('data-i18n-attr').split(';');
      for (var p = 0; p < pairs.length; p++) {
        var at = pairs[p].indexOf(':');
        if (at < 0) continue;
        var attr = pairs[p].slice(0, at).trim();
        var k = pairs[p].slice(at + 1).trim();
        if (attr && Object.prototype.hasOwnProperty.call(dict, k)) attributed[j].setAttribute(attr, dict[k]);
      }
    }
  }

  function known(code) {
    return code === 'tr' || Object.prototype.hasOwnProperty.call(dictionaries, code);
  }

  // The stored choice when it names a language we have; else the system language's first two
  // letters ("tr" when the system names none); a language we lack gives English.
  function chooseLanguage() {
    var stored = null;
    try {
      stored = window.localStorage.getItem('tv-lang');
    } catch (e) {
      stored = null;
    }
    if (stored && known(stored)) return stored;
    var system = String(navigator.language || 'tr').slice(0, 2).toLowerCase();
    return known(system) ? system : 'en';
  }

  function initI18n() {
    current = chooseLanguage();
    document.documentElement.setAttribute('lang', current);
    applyI18n(document);
    document.documentElement.removeAttribute('data-i18n-pending');
  }

  // A deferred script: the document is parsed by now. Applying the language here, before the
  // modules arrive, shows the page in its language as early as possible.
  initI18n();

  window.TVI18n = Object.freeze({
    t: t,
    tf: tf,
    core: function (text) { return core(text, 0); },
    applyI18n: applyI18n,
    initI18n: initI18n,
    get lang() {
      return current;
    },
  });
})();
