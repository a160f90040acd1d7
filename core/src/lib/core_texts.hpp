#pragma once
// Every text the core can send to the page, in one place: the operator reads them in Turkish, and
// an English page renders each from its own dictionary (src/i18n.js, `coreTexts`), which a test
// holds to this list. A pattern's "{}" stands for a variable part (a package, a code, a count, or
// adb's own words), carried over as it came. The texts the window itself writes in English stand
// here too, with a Turkish rendering on the page.
//
// Diagnostic lines on standard error are not here: they never reach the page.

#include <array>
#include <string_view>

namespace tavelle::texts {

// Command tasks (lib/commands.cpp).
inline constexpr std::string_view kCancelled = "İşlem iptal edildi.";
// "Unexpected error: {}". CommandTable::call fills it with what a failed task reported; an aborted
// task gets kCancelled instead.
inline constexpr std::string_view kUnexpectedError = "Beklenmeyen hata: {}";

// The adb runner (adb/runner.cpp): its errors reach the page inside other texts and as the
// device search's hint.
inline constexpr std::string_view kAdbSilentFailure =
    "[adb çıktı vermeden başarısız oldu, çıkış kodu: {} - muhtemelen USB/kablosuz bağlantı "
    "aktarım sırasında koptu]";
inline constexpr std::string_view kExitCodeUnknown = "bilinmiyor";
inline constexpr std::string_view kAdbStartFailed = "adb başlatılamadı: {}";
inline constexpr std::string_view kCommandTimedOut = "Komut zaman aşımı ({}s)";
inline constexpr std::string_view kAdbRunFailed = "adb çalıştırma hatası: {}";
inline constexpr std::string_view kOutputTooLong =
    "Telefonun yanıtı beklenenden çok uzun olduğu için okunmadı. Tekrar dene; sorun sürerse "
    "telefonu yeniden başlatıp yeniden bağla.";

// Wireless debugging by address and by QR code (adb/wireless.cpp, adb/qr_pairing.cpp).
inline constexpr std::string_view kNoWifi =
    "Telefon Wi-Fi'ye bağlı görünmüyor. Telefonu Wi-Fi'ye bağlayıp tekrar dene.";
inline constexpr std::string_view kWirelessModeFailed = "Kablosuz mod açılamadı: {}";
inline constexpr std::string_view kWirelessNotConnected =
    "Kablosuz bağlantı kurulamadı. Telefon ve bilgisayarın AYNI Wi-Fi ağında olduğundan emin olup "
    "tekrar dene.";
inline constexpr std::string_view kPairAddressFormat =
    "Eşleştirme adresi \"ip:port\" biçiminde olmalı (telefonun ekranında yazıyor).";
inline constexpr std::string_view kPairCodeMissing =
    "Telefonun ekranındaki 6 haneli eşleştirme kodunu gir.";
inline constexpr std::string_view kPairFailed =
    "Eşleştirme başarısız. Kod ve adresi kontrol et (telefon ekranı açık kalsın). Ayrıntı: {}";
inline constexpr std::string_view kPairUncertain = "Eşleştirme sonucu belirsiz: {}";
inline constexpr std::string_view kPhoneNotOnNetwork = "Telefon ağda bulunamadı.";
inline constexpr std::string_view kNeitherAddressAnswered =
    "Ne yazdığın adres ({}) ne de ağda bulunan adres yanıt verdi.";
inline constexpr std::string_view kConnectFailed =
    "Bağlanılamadı. Telefonun ve bilgisayarın AYNI Wi-Fi ağında olduğundan ve telefonda "
    "\"Kablosuz hata ayıklama\"nın AÇIK olduğundan emin ol. {}";
inline constexpr std::string_view kQrNotScanned = "QR henüz okutulmadı.";
inline constexpr std::string_view kQrPairFailed = "Eşleştirme tamamlanamadı: {}";
inline constexpr std::string_view kQrPairedNotConnected =
    "Eşleşti ama bağlanılamadı. Telefonda \"Kablosuz hata ayıklama\" açık mı?";
inline constexpr std::string_view kAdbTooOldToPair =
    "Bu bilgisayardaki adb, kablosuz eşleştirme için fazla eski. Telefonu USB kablosuyla bağla ya "
    "da sihirbazın yanındaki \"platform-tools\" klasörüne adb'nin 30 veya daha yeni bir sürümünü "
    "koy.";
inline constexpr std::string_view kQrNotDrawn = "QR code could not be drawn";
// What `adb pair` said, in plain words (adb/pair_output.cpp); adb's own text goes to the log.
inline constexpr std::string_view kPairWrongCodeOrDropped =
    "Telefon eşleştirmeyi kabul etmedi: kodu kontrol edip telefonun eşleştirme ekranı açıkken "
    "yeniden dene ya da QR kodu yeniden okut.";
inline constexpr std::string_view kPairNobodyWaiting =
    "Bu adreste eşleştirme bekleyen bir telefon yok: telefonun eşleştirme ekranının açık "
    "olduğundan ve adresin (ip:port) o ekranda yazan adres olduğundan emin olup yeniden dene.";
// Debian's adb 34 answers a wrong code and an address where nothing pairs alike.
inline constexpr std::string_view kPairCodeOrAddressWrong =
    "Eşleştirme olmadı: kod yanlış ya da bu adreste eşleştirme bekleyen bir telefon yok; "
    "telefonun eşleştirme ekranı açıkken oradaki adresi (ip:port) ve kodu kontrol edip yeniden "
    "dene ya da QR kodu yeniden okut.";
inline constexpr std::string_view kPairBadAddress =
    "adb bu eşleştirme adresini okuyamadı: telefonun eşleştirme ekranında yazan adresi "
    "192.168.1.42:37123 gibi ip:port biçiminde yaz.";
// Several phones answered the network lookup, and none of them is known to be the right one.
inline constexpr std::string_view kSeveralPhonesOnNetwork =
    "Ağda kablosuz hata ayıklaması açık birden fazla telefon var; doğru telefona bağlanmak için "
    "telefonun \"Kablosuz hata ayıklama\" ekranında yazan adresi (ip:port) yaz.";
inline constexpr std::string_view kTypedAddressSilentSeveralPhones =
    "Yazdığın adres ({}) yanıt vermedi ve ağda kablosuz hata ayıklaması açık birden fazla telefon "
    "var; doğru telefona bağlanmak için telefonun \"Kablosuz hata ayıklama\" ekranında yazan "
    "adresi (ip:port) yaz.";
// A typed address did not answer and the phone found on the network (the one phone there, or
// the one the code just paired) did: "{}" the typed address, then the phone reached,
// "MODEL (ip:port)" (or its address alone).
inline constexpr std::string_view kConnectedInstead =
    "Yazdığın adres ({}) yanıt vermedi; bunun yerine ağda bulunan telefona bağlanıldı: {}. Kurmak "
    "istediğin telefon buysa \"Evet, bu telefon\"a bas; değilse telefonun \"Kablosuz hata "
    "ayıklama\" ekranındaki adresi yazıp yeniden bağlan.";

// The device search: a phone on the cable that this computer's user may not open
// (adb/devices.cpp).
inline constexpr std::string_view kNoUsbPermission =
    "Kabloyla bağlı telefona bu bilgisayarda erişim izni yok: adb'nin udev kurallarını kur "
    "(Debian'da adb 34 ile \"android-udev-rules\", adb 29 ile "
    "\"android-sdk-platform-tools-common\" paketi), kullanıcını \"plugdev\" grubuna ekleyip "
    "oturumu yeniden aç, sonra telefonu çıkarıp yeniden tak.";

// The device search: a phone on the cable that gives adb no serial number, so that no command
// can be addressed to it there (adb/devices.cpp).
inline constexpr std::string_view kCableWithoutSerialNumber =
    "Kabloyla bağlı telefon seri numarasını bildirmiyor, bu yüzden yalnızca Wi-Fi üzerinden "
    "kullanılabilir: telefonu kablosuz hata ayıklamayla bağla.";

// The app list (launcher/listing.cpp).
inline constexpr std::string_view kListingFailed =
    "Uygulama listesi telefondan tam olarak alınamadı. Bağlantıyı kontrol edip tekrar dene.";

// The account screen's status line (accounts/cleanup.cpp).
inline constexpr std::string_view kScanning = "Kontrol ediliyor…";
inline constexpr std::string_view kCleaning = "Telefon hazırlanıyor, lütfen bekle…";
inline constexpr std::string_view kRebootForOrphans =
    "Öksüz hesap izleri kaldı — telefon yeniden başlatılıp temizlenecek…";
// The accounts the operator removes by hand stand in the phone's Settings → Accounts (the run
// opens that screen on the phone); an orphaned account, whose app is gone, does not show there.
inline constexpr std::string_view kRemoveTheseAccounts =
    "Yukarıda gördüğün hesapları telefonda Ayarlar → Hesaplar'da tek tek açıp \"Hesabı kaldır\"a "
    "dokun. Bittiğinde aşağıdaki \"Şimdi kontrol et\"e bas — gerisini biz hallederiz.";
inline constexpr std::string_view kRemoveThisAccount =
    "Yukarıda gördüğün hesabı telefonda açıp \"Hesabı kaldır\"a dokun, sonra aşağıdaki "
    "\"Şimdi kontrol et\"e bas.";
// The phone has not answered a question of the clearance for about a minute (its list of users,
// its package lists, a whole account dump); the clearance keeps asking.
inline constexpr std::string_view kPhoneSilentOnUsers =
    "Telefon kullanıcı listesini vermiyor; telefonun kilidini aç ya da telefonu yeniden bağla, "
    "biz denemeyi sürdürüyoruz.";
inline constexpr std::string_view kPhoneSilentOnAccounts =
    "Telefon hesap listesini vermiyor; telefonun kilidini aç ya da telefonu yeniden bağla, biz "
    "denemeyi sürdürüyoruz.";
inline constexpr std::string_view kPhoneSilentOnPackages =
    "Telefon uygulama listesini vermiyor; telefonun kilidini aç ya da telefonu yeniden bağla, "
    "biz denemeyi sürdürüyoruz.";
// The account dump did not have the service's shape (an app's account name may hold line
// breaks): nothing in it is acted on, and the operator removes every account shown.
inline constexpr std::string_view kAccountListBent =
    "Telefonun hesap listesi güvenli biçimde okunamadığı için yukarıdaki hesapları telefonda "
    "Ayarlar → Hesaplar'da tek tek açıp \"Hesabı kaldır\"a dokunarak elle kaldır, sonra aşağıdaki "
    "\"Şimdi kontrol et\"e bas.";
inline constexpr std::string_view kReady = "Telefon hazır!";

// The device-owner screen's message box (device_owner/device_owner.cpp).
inline constexpr std::string_view kOwnerNotReady =
    "Telefon henüz tam hazır değil.\n\"Tekrar Dene\"ye bas — kaldığı yerden devam eder.";
// Another device management is already registered, and the operator must remove it in the phone's
// settings. The "\n" is part of the text, so a rendering keyed on the text has to contain it too.
inline constexpr std::string_view kOwnerAlreadySet =
    "Bu telefonda zaten başka bir cihaz yönetimi kayıtlı.\nTelefonda Ayarlar → Güvenlik → Cihaz "
    "yönetici uygulamaları bölümünden mevcut yönetimi kaldırıp \"Tekrar Dene\"yin.";
// Extra users or a guest profile are in the way; the text names the settings section where they
// are removed.
inline constexpr std::string_view kOwnerExtraUsers =
    "Telefonda ek kullanıcı veya misafir profili açık görünüyor.\nAyarlar → Kullanıcılar "
    "bölümünden ek profilleri kaldırıp \"Tekrar Dene\"yin.";
// Sends the operator to check that the installation file lies in the same folder as the wizard.
inline constexpr std::string_view kOwnerLauncherMissing =
    "Tavelle uygulaması telefonda kurulu görünmüyor.\nKurulum dosyasının sihirbazla aynı klasörde "
    "olduğundan emin olup \"Tekrar Dene\"yin.";
// The one kOwner text that does not mention "Tekrar Dene" (try again): it advises a phone with a
// newer Android instead.
inline constexpr std::string_view kOwnerUnsupported =
    "Bu telefonun Android sürümü bu kurulumu desteklemiyor veya çok eski.\nDaha güncel bir "
    "Android sürümüne sahip bir telefonla deneyin.";
// The general failure text, naming no cause: try again, and restart the phone if the trouble
// lasts.
inline constexpr std::string_view kOwnerFailed =
    "Kurulum tamamlanamadı.\n\"Tekrar Dene\"ye bas — sihirbaz otomatik olarak yeniden dener. "
    "Sorun sürerse telefonu bir kez yeniden başlatmayı dene.";
// Explains that account traces which automatic cleaning could not clear usually need a full
// restart.
inline constexpr std::string_view kRebootOffer =
    "Bazı uygulamaların hesap izi otomatik yöntemlerle temizlenemedi. Bu genellikle yalnızca "
    "cihazın TAM olarak yeniden başlatılmasıyla çözülür.";

// The maker itself refuses the launcher as device owner ("Unexpected @ProvisioningPreCondition"):
// no retry mends it, and the run has put the removed apps back.
inline constexpr std::string_view kOwnerRefusedByMaker =
    "Bu telefonun üreticisi, Tavelle'nin bu telefonu yönetmesine izin vermiyor: kurulum bu "
    "telefonda yapılamaz, yeniden denemek de işe yaramaz. Tavelle'yi başka bir telefonla kullan.";

// What the phone was read back to lack after the setup, each with what to do
// (device_owner/lockdown.cpp). A refused setting says what the phone check says of the switch
// of the phone's maker ("{}": kCheckSettingsXiaomi, kCheckSettingsOplus or kCheckSettingsRefused).
inline constexpr std::string_view kLockdownDeviceOwner =
    "Tavelle telefonun cihaz yöneticisi olarak görünmüyor. Telefonun bağlı ve kilidinin açık "
    "olduğundan emin olup \"Tekrar Dene\"ye bas.";
inline constexpr std::string_view kLockdownConfiguration =
    "Tavelle, izin verilen uygulamaların listesini almadı. Telefonun kilidini açık tutup "
    "\"Tekrar Dene\"ye bas.";
inline constexpr std::string_view kLockdownAccessibility =
    "Tavelle'nin erişilebilirlik hizmeti açılamadı. {} Sonra \"Tekrar Dene\"ye bas.";
inline constexpr std::string_view kLockdownSecureSettings =
    "Tavelle'ye güvenli ayarları değiştirme izni verilemedi. {} Sonra \"Tekrar Dene\"ye bas.";
inline constexpr std::string_view kLockdownBattery =
    "Telefon, Tavelle'yi pil tasarrufunun dışında tutmadı. Telefonda Ayarlar → Uygulamalar → "
    "Tavelle → Pil bölümünden \"Kısıtlama yok\"u seç, sonra \"Tekrar Dene\"ye bas.";
// "Tekrar Dene" on the result screen when no run waits for it any more.
inline constexpr std::string_view kNothingToReapply =
    "Bu telefonda tamamlanmayı bekleyen bir kurulum yok: kurulum durmuş ya da sihirbaz yeniden "
    "açılmış. Telefonu yeniden bağlayıp kurulumu yeniden başlat.";

// The run's line while it brings back a phone that adb's server lost (provision/connection.cpp).
inline constexpr std::string_view kRenewingConnection = "Bağlantı yenileniyor…";
inline constexpr std::string_view kConnectionLost =
    "Telefonla bağlantı bir dakika içinde geri gelmedi ve kurulum durdu. Telefonun kablosunu (ya "
    "da Wi-Fi bağlantısını) kontrol edip kurulumu yeniden başlat: yedekler telefonda duruyor, "
    "kurulum kaldığı yerden devam eder.";
inline constexpr std::string_view kOtherAdb =
    "Bu bilgisayardaki başka bir program farklı sürümde bir adb kullanıyor ve telefonla bağlantıyı "
    "sürekli yeniden başlatıyor. Kurulum bitene kadar o programı (ör. Android Studio ya da bir "
    "ekran yansıtma aracı) kapat. Sihirbazın kullandığı adb: {}";
// The phone is still away after the first look: what to do while the run waits for it, sent with
// the seconds left before the run stops (provision/connection.cpp).
inline constexpr std::string_view kPhoneAwayCable =
    "Telefon bilgisayarda görünmüyor: kablosu çıkmış olabilir. Telefonu yeniden tak ve kilidini "
    "aç; geri gelince kurulum kaldığı yerden sürer.";
inline constexpr std::string_view kPhoneAwayWifi =
    "Telefon ağda görünmüyor. Telefonun aynı Wi-Fi ağında, ekranının açık ve \"Kablosuz hata "
    "ayıklama\"nın açık olduğundan emin ol; geri gelince kurulum kaldığı yerden sürer.";

// The start of a run: the phone lock and who the phone is (app/provision_commands.cpp).
inline constexpr std::string_view kPhoneBusy =
    "Bu telefon şu anda başka bir sihirbaz penceresinde kuruluyor. O kurulum bitene kadar bekle ya "
    "da kuruluma o pencereden devam et.";
// "{}": the lock folder.
inline constexpr std::string_view kLockUnusable =
    "Bu telefon kilitlenemedi: sihirbazların ortak kilit klasörü ({}) kullanılamıyor, bu yüzden "
    "kurulum başlamadı. Bilgisayarı yeniden başlatıp tekrar dene; sorun sürerse bu klasörü "
    "bilgisayarın yöneticisine göster.";
// The shop's database (core/src/shopdb): the phone held by another computer; "{}": its name.
inline constexpr std::string_view kShopPhoneBusy =
    "Bu telefon şu anda başka bir bilgisayarda ({}) kuruluyor. O kurulum bitene kadar bekle ya da "
    "kuruluma o bilgisayardan devam et.";
inline constexpr std::string_view kShopUnreachableWifi =
    "Dükkânın veritabanına ulaşılamadı ve bu telefon Wi-Fi ile bağlı olduğu için şu anda başka bir "
    "bilgisayar da onu kuruyor olabilir; bu yüzden kurulum başlamadı. Ağ bağlantısını kontrol edip "
    "tekrar dene, ya da telefonda başka bir bilgisayar olmadığından eminsen \"Yine de başlat\"a bas.";
inline constexpr std::string_view kShopUnreachableCable =
    "Dükkânın veritabanına ulaşılamadı; telefon kabloyla bağlı olduğu için kurulum yalnızca bu "
    "bilgisayarın kilidiyle sürüyor ve kayıtlar veritabanına sonra gönderilecek.";
inline constexpr std::string_view kShopDbPassword =
    "config.json'daki veritabanı bağlantısı bir parola içerdiği için kullanılmıyor ve kayıtlar "
    "yalnızca bu bilgisayarda tutuluyor; parolayı bağlantıdan çıkarıp ~/.pgpass dosyasına ya da "
    "pg_service.conf'a yaz.";
inline constexpr std::string_view kShopDbMalformed =
    "config.json'daki veritabanı bağlantısı okunamadığı için kullanılmıyor ve kayıtlar yalnızca bu "
    "bilgisayarda tutuluyor; bağlantıyı \"postgresql://kullanici@sunucu/veritabani\" ya da "
    "\"service=ad\" biçiminde yaz.";
inline constexpr std::string_view kShopRecordsWaiting = "Kayıtlar merkeze gönderilemiyor";
inline constexpr std::string_view kIdentityUnreadable =
    "Telefonun kimliği okunamadı, bu yüzden kurulum başlamadı. Telefonun kilidini aç, kabloyu "
    "çıkarıp yeniden tak (kablosuz bağlantıda telefonu yeniden bağla) ve kurulumu yeniden başlat.";

// What stands in the way of a setup on this phone, before anything changes on it
// (provision/phone_check_rules.cpp): one or two sentences each, with the maker's own menu words.
// The switch that lets the computer change settings, grant permissions and clear app data is
// named by kCheckSettings* alone, wherever it is refused: at the check, mid-run and in the
// read-back's advice; so they do not name the check's button.
// "{}" is the name the phone gives a user or profile, or an app's package, as the phone printed
// it (control characters shown as escapes).
inline constexpr std::string_view kCheckInstallXiaomi =
    "Telefon bilgisayardan uygulama kurulmasına izin vermiyor. Telefonda Ayarlar → Ek ayarlar → "
    "Geliştirici seçenekleri'nde \"USB ile yükle\" (Install via USB) anahtarını aç; Xiaomi bunun "
    "için Xiaomi hesabıyla oturum açılmış olmasını ve takılı bir SIM kart ister.";
inline constexpr std::string_view kCheckInstallSamsung =
    "Telefon bilgisayardan uygulama kurulmasını engelliyor. Telefonda Ayarlar → Güvenlik ve "
    "gizlilik → Otomatik Engelleyici'yi (Auto Blocker) kapat, sonra \"Tekrar kontrol et\"e bas.";
inline constexpr std::string_view kCheckInstallVerify =
    "Telefon bilgisayardan kurulan uygulamayı doğrulamadan geçirmedi. Telefonda Ayarlar → "
    "Geliştirici seçenekleri'nde \"USB üzerinden uygulamaları doğrula\" (Verify apps over USB) "
    "anahtarını kapat, sonra \"Tekrar kontrol et\"e bas.";
inline constexpr std::string_view kCheckInstallRefused =
    "Telefon bilgisayardan uygulama kurulmasına izin vermiyor. Telefonda Ayarlar → Geliştirici "
    "seçenekleri'nde bilgisayardan kurulumu engelleyen anahtarı (\"USB ile yükle\" ya da \"USB "
    "üzerinden uygulamaları doğrula\") düzelt, sonra \"Tekrar kontrol et\"e bas.";
inline constexpr std::string_view kCheckSettingsXiaomi =
    "Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Ayarlar → Ek ayarlar "
    "→ Geliştirici seçenekleri'nde \"USB hata ayıklama (Güvenlik ayarları)\" anahtarını aç ve "
    "telefonu yeniden başlat; Xiaomi bunun için Xiaomi hesabı ve SIM kart ister, o hesabı kurulum "
    "tamamlanmadan önce yeniden kaldırman gerekecek.";
inline constexpr std::string_view kCheckSettingsOplus =
    "Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Ayarlar → Ek ayarlar "
    "→ Geliştirici seçenekleri'nde \"İzin izlemeyi devre dışı bırak\" (Disable permission "
    "monitoring) anahtarını aç.";
inline constexpr std::string_view kCheckSettingsRefused =
    "Telefon bilgisayardan ayar ve izin verilmesine izin vermiyor. Telefonda Geliştirici "
    "seçenekleri'nde USB hata ayıklamayla ayar ve izin verilmesini engelleyen anahtarı bulup "
    "düzelt ve telefonu yeniden başlat.";
// A user or profile the phone names: "{}" its name, then how to remove it (kRemove*, which a
// refusal mid-run that names no user says too).
inline constexpr std::string_view kCheckSecureFolder = "Telefonda Güvenli Klasör (\"{}\") var. {}";
inline constexpr std::string_view kCheckDualMessenger = "Telefonda Dual Messenger (\"{}\") açık. {}";
inline constexpr std::string_view kCheckDualApps = "Telefonda İkili uygulamalar (\"{}\") açık. {}";
inline constexpr std::string_view kCheckSecondSpace = "Telefonda İkinci alan (\"{}\") var. {}";
inline constexpr std::string_view kCheckAppClone = "Telefonda uygulama klonları (\"{}\") var. {}";
inline constexpr std::string_view kCheckWorkProfile =
    "Telefonda bir iş profili (\"{}\") var. Telefonda Ayarlar → Hesaplar → İş profili'nden iş "
    "profilini kaldır.";
inline constexpr std::string_view kCheckPrivateSpace =
    "Telefonda özel alan (\"{}\") var. Telefonda Ayarlar → Güvenlik ve gizlilik → Özel alan'dan "
    "özel alanı sil.";
inline constexpr std::string_view kCheckOtherUser =
    "Telefonda \"{}\" adlı ek bir kullanıcı ya da profil var. {}";
inline constexpr std::string_view kRemoveSecureFolder =
    "Telefonda Ayarlar → Güvenlik ve gizlilik → Güvenli Klasör → Diğer ayarlar → Kaldır ile onu "
    "kaldır (içindeki veriler silinir).";
inline constexpr std::string_view kRemoveDualMessenger =
    "Telefonda Ayarlar → Gelişmiş özellikler → Dual Messenger'da her uygulamanın anahtarını kapat.";
inline constexpr std::string_view kRemoveDualApps =
    "Telefonda Ayarlar → Uygulamalar → İkili uygulamalar'da her uygulamanın ikinci kopyasını kapat.";
inline constexpr std::string_view kRemoveSecondSpace =
    "Telefonda Ayarlar → Özel özellikler → İkinci alan'dan ikinci alanı sil.";
inline constexpr std::string_view kRemoveAppClone =
    "Telefonda Ayarlar → Uygulamalar → Uygulama klonlayıcı'da her klonu kapat.";
inline constexpr std::string_view kRemoveOtherUser =
    "Telefonda Ayarlar → Sistem → Birden fazla kullanıcı'dan onu sil; yalnızca telefonun sahibi "
    "kalmalı.";
inline constexpr std::string_view kCheckUsersUnreadable =
    "Telefonun kullanıcı listesi okunamadı (\"{}\"). Telefonda Ayarlar → Sistem → Birden fazla "
    "kullanıcı'dan telefonun sahibi dışındaki kullanıcıları ve profilleri sil, sonra \"Tekrar "
    "kontrol et\"e bas.";
inline constexpr std::string_view kCheckOtherOwner =
    "Bu telefonu zaten başka bir uygulama (\"{}\") yönetiyor. Yönetimi o uygulamanın içinden "
    "kaldır ya da telefonu fabrika ayarlarına sıfırla.";
inline constexpr std::string_view kCheckProfileOwner =
    "Telefonun sahibinin profilini bir uygulama (\"{}\") denetliyor; Family Link ebeveyn "
    "denetimi buna bir örnek. Denetimi o uygulamadan kaldır ya da telefonu fabrika ayarlarına "
    "sıfırla.";
inline constexpr std::string_view kCheckNoLauncher =
    "Tavelle'nin kurulum dosyası (APK) sihirbazın klasöründe yok ve telefonda da Tavelle kurulu "
    "değil. Tavelle APK dosyasını sihirbazla aynı klasöre koy, sonra \"Tekrar kontrol et\"e bas.";
inline constexpr std::string_view kCheckLauncherNotInstalled =
    "Tavelle telefona kurulamadı (telefonun yanıtı: {}). Telefonda boş yer olduğundan emin ol, "
    "kabloyu çıkarıp yeniden tak ve \"Tekrar kontrol et\"e bas.";
inline constexpr std::string_view kCheckNoAnswer =
    "Telefon sorulara yanıt vermedi. Telefonun kilidini aç ve kabloyu (ya da Wi-Fi bağlantısını) "
    "kontrol et; sihirbaz birkaç saniyede bir yeniden dener.";
inline constexpr std::string_view kCheckColorOsOwner =
    "Bu telefonun yazılımı (ColorOS, realme UI ya da OxygenOS) tanımadığı yönetici uygulamalarını "
    "reddedebilir. Kurulum yine de denenecek; telefon reddederse sihirbaz bunu söyler.";
inline constexpr std::string_view kCheckXiaomiConfirm =
    "Xiaomi, bilgisayardan yapılan her kurulumu telefonda onaylatır: kurulum boyunca telefonun "
    "ekranını açık tut ve her soruda \"Yükle\"ye dokun. \"Hayır\"a dokunulursa telefon bunu "
    "hatırlar ve o uygulamanın kurulumunu bir daha sormadan reddeder.";

// An editing visit's save (launcher/configuration.cpp).
inline constexpr std::string_view kPhoneNotSetUp =
    "Bu telefon artık kurulu değil, sıfırlanmış olabilir: telefonu yeniden bağlayıp yeni bir "
    "kurulum yap.";
inline constexpr std::string_view kConfigNotDelivered =
    "Değişiklikler telefondaki Tavelle'ye ulaşmadı. Telefonun bağlı ve kilidinin açık olduğundan "
    "emin olup tekrar kaydet.";

// A phone's refusal of a command from the computer, named (adb/refusals.cpp): what its person
// must switch, in the maker's menu words; then the line shown while an install waits for the
// phone's own confirmation. A refused install, setting, grant or clear, and the warning about
// makers that refuse owners, say what the phone check says (the kCheck texts above).
// Another user or profile that the phone refused the owner for, unnamed: the check's removal
// steps (kRemove*, "{}") for what the maker's phones have.
inline constexpr std::string_view kRefusalUsersSamsung =
    "Telefonda ek bir profil var. Güvenli Klasör varsa: {} Dual Messenger açıksa: {}";
inline constexpr std::string_view kRefusalUsersXiaomi =
    "Telefonda ek bir alan var. İkinci alan varsa: {} İkili uygulamalar açıksa: {}";
inline constexpr std::string_view kRefusalUsersOplus = "Telefonda uygulama klonları var. {}";
inline constexpr std::string_view kRefusalUsers =
    "Telefonda ek bir kullanıcı ya da profil var (misafir, ikinci kullanıcı, iş profili, "
    "özel alan ya da uygulama kopyası). {}";
inline constexpr std::string_view kRefusalOtherOwner =
    "Bu telefonda başka bir uygulama zaten cihaz sahibi (\"device owner\") olarak kayıtlı. "
    "Yönetimi o uygulamanın kendi ayarlarından kaldır ya da telefonu fabrika ayarlarına "
    "sıfırla.";
inline constexpr std::string_view kRefusalProfileOwner =
    "Bu telefonda bir profil yöneticisi var (örneğin Google Family Link ebeveyn denetimi). "
    "Önce o denetimi kaldır ya da telefonu fabrika ayarlarına sıfırla.";
inline constexpr std::string_view kRefusalInstallConfirm =
    "Telefon kurulumu onaylamadı: ekranındaki soruda \"Yükle\"ye (\"Install\") dokunulmadı "
    "ya da \"Hayır\" dendi. Bir \"Hayır\"ı telefon hatırlar ve o uygulamayı bir daha "
    "sormadan reddeder: telefonda Ayarlar → Uygulamalar → İzinler → \"Install via USB\" "
    "bölümünde o uygulamanın reddini kaldır (bulamazsan Ayarlar'daki arama kutusuna \"Install "
    "via USB\" yaz), sonra \"Tekrar kontrol et\"e bas ve telefonda \"Yükle\"ye dokun.";
inline constexpr std::string_view kRefusalMakerRefusesOwner =
    "Bu telefonun üreticisi, Tavelle'nin telefonu yönetmesine izin vermiyor; telefondaki "
    "hiçbir ayar bunu değiştirmez.";
inline constexpr std::string_view kTapInstallOnPhone = "Telefonda 'Yükle'ye dokun";
// Where the wizard keeps its things (lib/paths.cpp): said once, when an installed wizard's own
// folder cannot be made or written. "{}": the folder.
inline constexpr std::string_view kStateFolderUnusable =
    "Sihirbaz kayıtlarını tutacağı {} klasörünü oluşturamadı ya da oraya yazamıyor. Kurulumlar "
    "yine yapılır ama kayıtları, hatırlanan müşteri ve pencere boyutu saklanmaz. Bu klasörün sana "
    "ait ve yazılabilir olduğundan emin olup sihirbazı yeniden aç.";
inline constexpr std::string_view kCacheFolderUnusable =
    "Sihirbaz uygulama simgelerini saklayacağı {} klasörünü oluşturamadı ya da oraya yazamıyor: "
    "simgeler her açılışta telefondan yeniden alınır. Bu klasörün sana ait ve yazılabilir "
    "olduğundan emin olup sihirbazı yeniden aç.";
inline constexpr std::string_view kNoHomeFolder =
    "Sihirbaz kayıtlarını tutacak bir klasör bulamadı (HOME tanımlı değil). Kurulumlar yine "
    "yapılır ama kayıtları ve hatırlanan müşteri saklanmaz. Sihirbazı kendi kullanıcı hesabınla "
    "başlat.";

// The window's own rejections, in English (lib/commands.cpp, shell/), and the page bridge's.
inline constexpr std::string_view kCommandNotFound = "command {} not found";
// Takes the command name first, then the reason, as reject_text passes them. With a decoding error
// the reason names the argument: "argument `n`: expected an integer, got a string".
inline constexpr std::string_view kInvalidArgs = "invalid args for command `{}`: {}";
inline constexpr std::string_view kForeignPage = "calls are accepted only from the wizard's own page";
inline constexpr std::string_view kNoMouseButton = "no mouse button is held down";

// The language a text is written in here, not the one the page is showing. Besides kQrNotDrawn,
// the English ones are the window's rejections at the end of the constants.
enum class Language { Turkish, English };

// Rows are filled by position, and name and text share a type, so swapping the two still compiles.
struct CoreText {
    // The constant's identifier typed out as a string; renaming the constant does not change it.
    std::string_view name;
    // The text as defined, with its "{}" slots unfilled.
    std::string_view text;
    Language language;
};

// The whole list, for the test that holds the page's dictionary to it.
inline constexpr std::array kAll = {
    CoreText{"kCancelled", kCancelled, Language::Turkish},
    CoreText{"kUnexpectedError", kUnexpectedError, Language::Turkish},
    CoreText{"kAdbSilentFailure", kAdbSilentFailure, Language::Turkish},
    CoreText{"kExitCodeUnknown", kExitCodeUnknown, Language::Turkish},
    CoreText{"kAdbStartFailed", kAdbStartFailed, Language::Turkish},
    CoreText{"kCommandTimedOut", kCommandTimedOut, Language::Turkish},
    CoreText{"kAdbRunFailed", kAdbRunFailed, Language::Turkish},
    CoreText{"kOutputTooLong", kOutputTooLong, Language::Turkish},
    CoreText{"kNoWifi", kNoWifi, Language::Turkish},
    CoreText{"kWirelessModeFailed", kWirelessModeFailed, Language::Turkish},
    CoreText{"kWirelessNotConnected", kWirelessNotConnected, Language::Turkish},
    CoreText{"kPairAddressFormat", kPairAddressFormat, Language::Turkish},
    CoreText{"kPairCodeMissing", kPairCodeMissing, Language::Turkish},
    CoreText{"kPairFailed", kPairFailed, Language::Turkish},
    CoreText{"kPairUncertain", kPairUncertain, Language::Turkish},
    CoreText{"kPhoneNotOnNetwork", kPhoneNotOnNetwork, Language::Turkish},
    CoreText{"kNeitherAddressAnswered", kNeitherAddressAnswered, Language::Turkish},
    CoreText{"kConnectFailed", kConnectFailed, Language::Turkish},
    CoreText{"kQrNotScanned", kQrNotScanned, Language::Turkish},
    CoreText{"kQrPairFailed", kQrPairFailed, Language::Turkish},
    CoreText{"kQrPairedNotConnected", kQrPairedNotConnected, Language::Turkish},
    CoreText{"kAdbTooOldToPair", kAdbTooOldToPair, Language::Turkish},
    CoreText{"kQrNotDrawn", kQrNotDrawn, Language::English},
    CoreText{"kPairWrongCodeOrDropped", kPairWrongCodeOrDropped, Language::Turkish},
    CoreText{"kPairNobodyWaiting", kPairNobodyWaiting, Language::Turkish},
    CoreText{"kPairCodeOrAddressWrong", kPairCodeOrAddressWrong, Language::Turkish},
    CoreText{"kPairBadAddress", kPairBadAddress, Language::Turkish},
    CoreText{"kSeveralPhonesOnNetwork", kSeveralPhonesOnNetwork, Language::Turkish},
    CoreText{"kTypedAddressSilentSeveralPhones", kTypedAddressSilentSeveralPhones,
             Language::Turkish},
    CoreText{"kConnectedInstead", kConnectedInstead, Language::Turkish},
    CoreText{"kNoUsbPermission", kNoUsbPermission, Language::Turkish},
    CoreText{"kCableWithoutSerialNumber", kCableWithoutSerialNumber, Language::Turkish},
    CoreText{"kListingFailed", kListingFailed, Language::Turkish},
    CoreText{"kScanning", kScanning, Language::Turkish},
    CoreText{"kCleaning", kCleaning, Language::Turkish},
    CoreText{"kRebootForOrphans", kRebootForOrphans, Language::Turkish},
    CoreText{"kRemoveTheseAccounts", kRemoveTheseAccounts, Language::Turkish},
    CoreText{"kRemoveThisAccount", kRemoveThisAccount, Language::Turkish},
    CoreText{"kAccountListBent", kAccountListBent, Language::Turkish},
    CoreText{"kPhoneSilentOnUsers", kPhoneSilentOnUsers, Language::Turkish},
    CoreText{"kPhoneSilentOnPackages", kPhoneSilentOnPackages, Language::Turkish},
    CoreText{"kPhoneSilentOnAccounts", kPhoneSilentOnAccounts, Language::Turkish},
    CoreText{"kReady", kReady, Language::Turkish},
    CoreText{"kOwnerNotReady", kOwnerNotReady, Language::Turkish},
    CoreText{"kOwnerAlreadySet", kOwnerAlreadySet, Language::Turkish},
    CoreText{"kOwnerExtraUsers", kOwnerExtraUsers, Language::Turkish},
    CoreText{"kOwnerLauncherMissing", kOwnerLauncherMissing, Language::Turkish},
    CoreText{"kOwnerUnsupported", kOwnerUnsupported, Language::Turkish},
    CoreText{"kOwnerFailed", kOwnerFailed, Language::Turkish},
    CoreText{"kRebootOffer", kRebootOffer, Language::Turkish},
    CoreText{"kCheckInstallXiaomi", kCheckInstallXiaomi, Language::Turkish},
    CoreText{"kCheckInstallSamsung", kCheckInstallSamsung, Language::Turkish},
    CoreText{"kCheckInstallVerify", kCheckInstallVerify, Language::Turkish},
    CoreText{"kCheckInstallRefused", kCheckInstallRefused, Language::Turkish},
    CoreText{"kCheckSettingsXiaomi", kCheckSettingsXiaomi, Language::Turkish},
    CoreText{"kCheckSettingsOplus", kCheckSettingsOplus, Language::Turkish},
    CoreText{"kCheckSettingsRefused", kCheckSettingsRefused, Language::Turkish},
    CoreText{"kCheckSecureFolder", kCheckSecureFolder, Language::Turkish},
    CoreText{"kCheckDualMessenger", kCheckDualMessenger, Language::Turkish},
    CoreText{"kCheckDualApps", kCheckDualApps, Language::Turkish},
    CoreText{"kCheckSecondSpace", kCheckSecondSpace, Language::Turkish},
    CoreText{"kCheckAppClone", kCheckAppClone, Language::Turkish},
    CoreText{"kCheckWorkProfile", kCheckWorkProfile, Language::Turkish},
    CoreText{"kCheckPrivateSpace", kCheckPrivateSpace, Language::Turkish},
    CoreText{"kCheckOtherUser", kCheckOtherUser, Language::Turkish},
    CoreText{"kRemoveSecureFolder", kRemoveSecureFolder, Language::Turkish},
    CoreText{"kRemoveDualMessenger", kRemoveDualMessenger, Language::Turkish},
    CoreText{"kRemoveDualApps", kRemoveDualApps, Language::Turkish},
    CoreText{"kRemoveSecondSpace", kRemoveSecondSpace, Language::Turkish},
    CoreText{"kRemoveAppClone", kRemoveAppClone, Language::Turkish},
    CoreText{"kRemoveOtherUser", kRemoveOtherUser, Language::Turkish},
    CoreText{"kCheckUsersUnreadable", kCheckUsersUnreadable, Language::Turkish},
    CoreText{"kCheckOtherOwner", kCheckOtherOwner, Language::Turkish},
    CoreText{"kCheckProfileOwner", kCheckProfileOwner, Language::Turkish},
    CoreText{"kCheckNoLauncher", kCheckNoLauncher, Language::Turkish},
    CoreText{"kCheckLauncherNotInstalled", kCheckLauncherNotInstalled, Language::Turkish},
    CoreText{"kCheckNoAnswer", kCheckNoAnswer, Language::Turkish},
    CoreText{"kCheckColorOsOwner", kCheckColorOsOwner, Language::Turkish},
    CoreText{"kCheckXiaomiConfirm", kCheckXiaomiConfirm, Language::Turkish},
    CoreText{"kPhoneNotSetUp", kPhoneNotSetUp, Language::Turkish},
    CoreText{"kConfigNotDelivered", kConfigNotDelivered, Language::Turkish},
    CoreText{"kCommandNotFound", kCommandNotFound, Language::English},
    CoreText{"kOwnerRefusedByMaker", kOwnerRefusedByMaker, Language::Turkish},
    CoreText{"kLockdownDeviceOwner", kLockdownDeviceOwner, Language::Turkish},
    CoreText{"kLockdownConfiguration", kLockdownConfiguration, Language::Turkish},
    CoreText{"kLockdownAccessibility", kLockdownAccessibility, Language::Turkish},
    CoreText{"kLockdownSecureSettings", kLockdownSecureSettings, Language::Turkish},
    CoreText{"kLockdownBattery", kLockdownBattery, Language::Turkish},
    CoreText{"kNothingToReapply", kNothingToReapply, Language::Turkish},
    CoreText{"kRenewingConnection", kRenewingConnection, Language::Turkish},
    CoreText{"kConnectionLost", kConnectionLost, Language::Turkish},
    CoreText{"kOtherAdb", kOtherAdb, Language::Turkish},
    CoreText{"kPhoneAwayCable", kPhoneAwayCable, Language::Turkish},
    CoreText{"kPhoneAwayWifi", kPhoneAwayWifi, Language::Turkish},
    CoreText{"kPhoneBusy", kPhoneBusy, Language::Turkish},
    CoreText{"kLockUnusable", kLockUnusable, Language::Turkish},
    CoreText{"kIdentityUnreadable", kIdentityUnreadable, Language::Turkish},
    CoreText{"kShopPhoneBusy", kShopPhoneBusy, Language::Turkish},
    CoreText{"kShopUnreachableWifi", kShopUnreachableWifi, Language::Turkish},
    CoreText{"kShopUnreachableCable", kShopUnreachableCable, Language::Turkish},
    CoreText{"kShopDbPassword", kShopDbPassword, Language::Turkish},
    CoreText{"kShopDbMalformed", kShopDbMalformed, Language::Turkish},
    CoreText{"kShopRecordsWaiting", kShopRecordsWaiting, Language::Turkish},
    CoreText{"kRefusalUsersSamsung", kRefusalUsersSamsung, Language::Turkish},
    CoreText{"kRefusalUsersXiaomi", kRefusalUsersXiaomi, Language::Turkish},
    CoreText{"kRefusalUsersOplus", kRefusalUsersOplus, Language::Turkish},
    CoreText{"kRefusalUsers", kRefusalUsers, Language::Turkish},
    CoreText{"kRefusalOtherOwner", kRefusalOtherOwner, Language::Turkish},
    CoreText{"kRefusalProfileOwner", kRefusalProfileOwner, Language::Turkish},
    CoreText{"kRefusalInstallConfirm", kRefusalInstallConfirm, Language::Turkish},
    CoreText{"kRefusalMakerRefusesOwner", kRefusalMakerRefusesOwner, Language::Turkish},
    CoreText{"kTapInstallOnPhone", kTapInstallOnPhone, Language::Turkish},
    CoreText{"kStateFolderUnusable", kStateFolderUnusable, Language::Turkish},
    CoreText{"kCacheFolderUnusable", kCacheFolderUnusable, Language::Turkish},
    CoreText{"kNoHomeFolder", kNoHomeFolder, Language::Turkish},
    CoreText{"kInvalidArgs", kInvalidArgs, Language::English},
    CoreText{"kForeignPage", kForeignPage, Language::English},
    CoreText{"kNoMouseButton", kNoMouseButton, Language::English},
};

}  // namespace tavelle::texts
