#pragma once
// The console's own sentences, each in Turkish and English (console/language.hpp says which one
// the console speaks). "{}" is a variable part, filled in the order given; both renderings of a
// text carry the same number of them (a test enumerates the list). The core's texts are not here:
// they come from the core in Turkish, and `core_text` gives them in the console's language.
//
// The phone's words (serials, models, account and app names, adb's answers) are escaped by the
// caller before they are put in.

#include <array>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <utility>

#include "console/language.hpp"

namespace tavelle::console {

struct Said {
    std::string_view name;
    std::string_view tr;
    std::string_view en;
};

// ---- A phone's step, on its line (setup) ----
inline constexpr Said kStepStarting{"kStepStarting", "başlıyor", "starting"};
inline constexpr Said kStepChecking{"kStepChecking", "telefon kontrol ediliyor",
                                    "checking the phone"};
inline constexpr Said kStepAwaitingConsent{"kStepAwaitingConsent", "onay bekliyor",
                                           "waiting for the confirmation"};
inline constexpr Said kStepPhoneChecked{"kStepPhoneChecked", "telefon kontrol edildi",
                                        "phone checked"};
inline constexpr Said kStepNotReady{"kStepNotReady", "bekliyor: telefon hazır değil",
                                    "waiting: the phone is not ready"};
inline constexpr Said kStepCheckingAccounts{"kStepCheckingAccounts", "hesaplar kontrol ediliyor",
                                            "checking accounts"};
inline constexpr Said kStepClearingAccounts{"kStepClearingAccounts", "hesaplar temizleniyor",
                                            "clearing accounts"};
inline constexpr Said kStepAccountsCleared{"kStepAccountsCleared", "hesaplar temizlendi",
                                           "accounts cleared"};
inline constexpr Said kStepOwner{"kStepOwner", "Tavelle cihaz sahibi yapılıyor",
                                 "making the launcher device owner"};
inline constexpr Said kStepOwnerFailed{"kStepOwnerFailed", "bekliyor: cihaz sahibi yapılamadı",
                                       "waiting: device owner failed"};
inline constexpr Said kStepRestoring{"kStepRestoring", "uygulamalar geri yükleniyor",
                                     "restoring apps"};
inline constexpr Said kStepRestarting{"kStepRestarting", "telefon yeniden başlatılıyor",
                                      "restarting the phone"};
inline constexpr Said kStepRenewing{"kStepRenewing", "bağlantı yenileniyor",
                                    "renewing the connection"};
inline constexpr Said kStepRenewed{"kStepRenewed", "bağlantı yenilendi", "connection renewed"};
inline constexpr Said kStepTryingAgain{"kStepTryingAgain", "yeniden deneniyor", "trying again"};
inline constexpr Said kStepWaiting{"kStepWaiting", "bekliyor: {}", "waiting: {}"};

// ---- How a phone's run ended (its line, the summary) ----
inline constexpr Said kOutcomeDone{"kOutcomeDone", "bitti", "done"};
inline constexpr Said kOutcomeAttention{"kOutcomeAttention", "ilgilenmek gerek",
                                        "needs attention"};
inline constexpr Said kOutcomeFailed{"kOutcomeFailed", "başarısız", "failed"};
inline constexpr Said kOutcomeLost{"kOutcomeLost", "bağlantı koptu", "lost"};
inline constexpr Said kOutcomeRunning{"kOutcomeRunning", "sürüyor", "running"};

// ---- What a phone's run asks of the operator, or why it ended ----
inline constexpr Said kPhoneNotReadyGeneric{"kPhoneNotReadyGeneric",
                                            "telefon kuruluma hazır değil",
                                            "the phone is not ready for the setup"};
inline constexpr Said kPhoneNotReady{"kPhoneNotReady", "telefon hazır değil: {}",
                                     "phone not ready: {}"};
inline constexpr Said kGoesOnOnceDone{
    "kGoesOnOnceDone", "{}: {} Bu yapılınca kurulum kendiliğinden sürer.",
    "{}: {} The setup goes on by itself once this is done."};
inline constexpr Said kRemoveByHand{"kRemoveByHand", "telefondan elle kaldır: {}",
                                    "remove by hand on the phone: {}"};
inline constexpr Said kItsAccounts{"kItsAccounts", "hesaplarını", "its accounts"};
inline constexpr Said kBackupsStay{
    "kBackupsStay", "{}; yedekleri telefonda kalır, sonraki kurulum onları alır",
    "{}; its backups stay on the phone, the next run picks them up"};
inline constexpr Said kRemoveByHandNotice{
    "kRemoveByHandNotice",
    "{}: {} (Ayarlar → Hesaplar). Hesaplar kaldırılınca kurulum kendiliğinden sürer.",
    "{}: {} (Settings → Accounts). The setup goes on by itself once they are gone."};
inline constexpr Said kEveryAppBack{"kEveryAppBack", "{} Kaldırılan her uygulama telefona geri geldi.",
                                    "{} Every removed app is back on the phone."};
inline constexpr Said kNotBack{"kNotBack", "{} Telefona geri gelmeyenler: {}.",
                               "{} Not back on the phone: {}."};
inline constexpr Said kOwnerNoWait{
    "kOwnerNoWait", "cihaz sahibi: {} (yedekleri telefonda kalır, sonraki kurulum onları alır)",
    "device owner: {} (its backups stay on the phone, the next run picks them up)"};
inline constexpr Said kOwnerRetryNotice{
    "kOwnerRetryNotice",
    "{}: {}\n  Telefon düzelince seri numarasını ({}) yazıp Enter'a bas: yeniden denenir.",
    "{}: {}\n  When the phone is fixed, type its serial ({}) and Enter to try again."};
inline constexpr Said kNoComeBack{"kNoComeBack", "telefon yeniden başladıktan sonra geri gelmedi",
                                  "the phone did not come back after its restart"};
inline constexpr Said kConnectionLost{
    "kConnectionLost",
    "telefonla bağlantı bir dakika içinde geri gelmedi; yedekleri telefonda kalır, sonraki "
    "kurulum onları alır",
    "the connection to the phone did not come back within a minute; its backups stay on the "
    "phone, the next run picks them up"};
inline constexpr Said kNotLockedDown{"kNotLockedDown", "kilitlenmedi, eksik: {}",
                                     "not locked down, missing: {}"};
inline constexpr Said kUnreadable{"kUnreadable", "(okunamadı)", "(unreadable)"};
inline constexpr Said kReapplyNotice{
    "kReapplyNotice",
    "{}: {}{}\n  Sonra seri numarasını ({}) yazıp Enter'a bas: eksikler yeniden uygulanır.",
    "{}: {}{}\n  Then type its serial ({}) and Enter to apply what is missing again."};
inline constexpr Said kSignInAgain{"kSignInAgain", "yeniden oturum aç: {}", "sign in again: {}"};
inline constexpr Said kInstallByHand{"kInstallByHand", "elle yükle: {}", "install by hand: {}"};
inline constexpr Said kNobodyToReapply{"kNobodyToReapply",
                                       "{}; burada yeniden uygulatacak kimse yok",
                                       "{}; nobody can answer here to apply it again"};
inline constexpr Said kNobodyToRetry{
    "kNobodyToRetry",
    "cihaz sahibi yapılamadı ve burada yanıt verecek kimse yok; yedekleri telefonda kalır, "
    "sonraki kurulum onları alır",
    "the device owner could not be set and nobody can answer here; its backups stay on the "
    "phone, the next run picks them up"};
inline constexpr Said kSessionEnded{"kSessionEnded",
                                    "telefonun oturumu sona erdi (çıkış {}), şu adımda: {}",
                                    "the phone's session ended (exit {}) at: {}"};
inline constexpr Said kSessionKilled{"kSessionKilled",
                                     "telefonun oturumu öldürüldü, şu adımda: {}",
                                     "the phone's session was killed at: {}"};
inline constexpr Said kRunStopped{
    "kRunStopped",
    "kurulum şu adımda durdu: {} (telefon çıkarılmış olabilir; kaydı daha fazlasını söyler)",
    "the run stopped at: {} (the phone may have been unplugged; its record says more)"};
inline constexpr Said kCouldNotStart{"kCouldNotStart", "kurulum başlayamadı",
                                     "the setup could not start"};
inline constexpr Said kRemovingBackups{
    "kRemovingBackups",
    "{}: artık gerekmeyen yedekler telefondan siliniyor; bu bitince kurulum sona erer.",
    "{}: removing the backups it no longer needs from the phone; the setup ends once that is "
    "done."};

// ---- Before the first change: what the setup will clear (as the page's finish screen says) ----
inline constexpr Said kClearTitle{
    "kClearTitle",
    "Başlamadan önce müşteriye söyle — kurulum bu uygulamaların verilerini silecek:",
    "Tell the customer before you start — the setup will delete the data of these apps:"};
inline constexpr Said kClearChats{"kClearChats",
                                  "{}: sohbetler ve hesap silinecek; müşteri önce yedeklemeli",
                                  "{}: chats and account will be deleted; the customer should "
                                  "back up first"};
inline constexpr Said kClearApp{"kClearApp",
                                "{}: veriler ve hesap silinecek; müşteri önce yedeklemeli",
                                "{}: data and account will be deleted; the customer should back "
                                "up first"};
inline constexpr Said kClearUnknown{
    "kClearUnknown",
    "Telefonun hesapları okunamadı: tuttuğun uygulamaların verileri kurulumda silinebilir. "
    "Müşteri önemli verilerini önce yedeklemeli.",
    "The phone's accounts could not be read: the setup may delete the data of the apps you keep. "
    "The customer should back up anything important first."};
inline constexpr Said kClearAsk{
    "kClearAsk",
    "Müşteriye söyledin mi, yedeği alındı ya da gerekmiyor mu? Evet ise \"e\" yazıp Enter'a bas "
    "(başka bir yanıt bu telefonları kurmaz):",
    "Did you tell the customer, and was a backup made or is none needed? Type \"y\" and Enter "
    "for yes (any other answer leaves these phones as they are):"};
inline constexpr Said kClearConfirmedByFlag{
    "kClearConfirmedByFlag", "--yes: müşteriye söylendi; kurulum başlıyor.",
    "--yes: the customer was told; the setup starts."};
inline constexpr Said kClearNotConfirmed{
    "kClearNotConfirmed",
    "başlamadı: verileri silinecek uygulamalar müşteriye söylendiği onaylanmadı (bir yanıt "
    "yazılmadıysa --yes ile başlat)",
    "not started: it was not confirmed that the customer was told whose data will be deleted "
    "(where nobody can answer, start it with --yes)"};

// ---- Choosing the phones (setup) ----
inline constexpr Said kNotConnected{"kNotConnected",
                                    "bağlı değil: adb devices bu telefonu listelemiyor",
                                    "not connected: adb devices does not list this phone"};
inline constexpr Said kNotUsable{
    "kNotUsable",
    "hazır değil: adb onu \"{}\" olarak listeliyor (telefonda hata ayıklamaya izin ver ya da "
    "telefonu yeniden bağla)",
    "not ready: adb lists it as \"{}\" (allow debugging on the phone, or reconnect it)"};
inline constexpr Said kSessionNotStarted{"kSessionNotStarted", "oturumu başlatılamadı: {}",
                                         "cannot start its session: {}"};
inline constexpr Said kNoSerialOnCable{
    "kNoSerialOnCable",
    "tavelle-cli setup: kablodaki bir telefon{} adb'ye seri numarası vermiyor, bu yüzden yalnızca "
    "Wi-Fi ile kurulabilir: onu kablosuz hata ayıklamayla bağla ve adresini --phone ile ver",
    "tavelle-cli setup: a phone on the cable{} gives adb no serial number, so it can only be set "
    "up over Wi-Fi: connect it by wireless debugging and name its address with --phone"};
inline constexpr Said kNoPhoneReady{
    "kNoPhoneReady", "tavelle-cli setup: bağlı ve hazır telefon yok (adb devices hiçbirini listelemiyor)",
    "tavelle-cli setup: no phone is connected and ready (adb devices lists none)"};
inline constexpr Said kCannotList{"kCannotList", "tavelle-cli setup: telefonlar listelenemiyor: {}",
                                  "tavelle-cli setup: cannot list the phones: {}"};
inline constexpr Said kAdbNotStarted{"kAdbNotStarted", "adb başlatılamadı: {}",
                                     "adb could not be started: {}"};
inline constexpr Said kAdbDevicesFailed{"kAdbDevicesFailed", "adb devices başarısız oldu",
                                        "adb devices failed"};
inline constexpr Said kOptionsUnreadable{"kOptionsUnreadable",
                                         "tavelle-cli setup: seçenek dosyası {} okunamıyor",
                                         "tavelle-cli setup: cannot read the options file {}"};
inline constexpr Said kOptionsWrong{"kOptionsWrong", "tavelle-cli setup: seçenek dosyası {}: {}",
                                    "tavelle-cli setup: the options file {}: {}"};

// ---- The summary (setup) ----
inline constexpr Said kCancelledMidWay{"kCancelledMidWay", "{}: yarıda iptal edildi ({})",
                                       "{}: cancelled mid-way ({})"};
inline constexpr Said kInterrupted{"kInterrupted", "Durduruldu. {}", "Interrupted. {}"};
inline constexpr Said kNoneLeftMidWay{"kNoneLeftMidWay", "Yarıda kalan telefon yok.",
                                      "No phone was left mid-way."};
inline constexpr Said kLeftMidWay{
    "kLeftMidWay",
    "Yarıda kalanlar (yedekleri telefonda kalır; sonraki kurulum onları alır): {}",
    "Left mid-way (their backups stay on the phone; the next run picks them up): {}"};

// ---- The records (runs) ----
inline constexpr Said kColumnId{"kColumnId", "NO", "ID"};
inline constexpr Said kColumnComputer{"kColumnComputer", "BİLGİSAYAR", "COMPUTER"};
inline constexpr Said kColumnStarted{"kColumnStarted", "BAŞLAMA (UTC)", "STARTED (UTC)"};
inline constexpr Said kColumnPhone{"kColumnPhone", "TELEFON", "PHONE"};
inline constexpr Said kColumnCustomer{"kColumnCustomer", "MÜŞTERİ", "CUSTOMER"};
inline constexpr Said kColumnOutcome{"kColumnOutcome", "SONUÇ", "OUTCOME"};
inline constexpr Said kColumnRestored{"kColumnRestored", "GERİ", "RESTORED"};
inline constexpr Said kColumnMissing{"kColumnMissing", "EKSİK", "MISSING"};
inline constexpr Said kNoRecords{"kNoRecords", "({} içinde kayıt yok)", "(no records in {})"};
inline constexpr Said kNoShopRuns{"kNoShopRuns", "(dükkânın veritabanında kurulum yok)",
                                  "(no runs in the shop's database)"};
inline constexpr Said kRecordFinished{"kRecordFinished", "bitti", "finished"};
inline constexpr Said kRecordIncomplete{"kRecordIncomplete", "eksik kaldı", "incomplete"};
inline constexpr Said kRecordCancelled{"kRecordCancelled", "iptal edildi", "cancelled"};
inline constexpr Said kRecordLost{"kRecordLost", "bağlantı koptu", "lost"};
inline constexpr Said kRecordReplaced{"kRecordReplaced", "yenisi başladı", "replaced"};
inline constexpr Said kRecordClosed{"kRecordClosed", "kapatıldı", "closed"};
inline constexpr Said kRecordTimedOut{"kRecordTimedOut", "zaman aşımı", "timedOut"};
inline constexpr Said kRecordMakerRefused{"kRecordMakerRefused", "üretici reddetti",
                                          "makerRefused"};
inline constexpr Said kRecordInterrupted{"kRecordInterrupted", "yarıda kesildi", "interrupted"};

// ---- The program's own errors ----
inline constexpr Said kArgsNotJson{"kArgsNotJson", "tavelle-cli: argümanlar geçerli JSON değil: {}",
                                   "tavelle-cli: arguments are not valid JSON: {}"};
inline constexpr Said kNoSuchCommand{
    "kNoSuchCommand", "tavelle-cli: {} diye bir komut yok; tavelle-cli help komutları listeler.",
    "tavelle-cli: no command {}; tavelle-cli help lists the commands."};

inline constexpr Said kUnknownCommand{"kUnknownCommand", "tavelle-cli: {} diye bir komut yok",
                                      "tavelle-cli: no command {}"};

inline constexpr std::array kAllSaid = {
    &kStepStarting, &kStepChecking, &kStepAwaitingConsent, &kStepPhoneChecked, &kStepNotReady,
    &kStepCheckingAccounts, &kStepClearingAccounts, &kStepAccountsCleared, &kStepOwner,
    &kStepOwnerFailed, &kStepRestoring, &kStepRestarting, &kStepRenewing, &kStepRenewed,
    &kStepTryingAgain, &kStepWaiting, &kOutcomeDone, &kOutcomeAttention, &kOutcomeFailed,
    &kOutcomeLost, &kOutcomeRunning, &kPhoneNotReadyGeneric, &kPhoneNotReady, &kGoesOnOnceDone,
    &kRemoveByHand, &kItsAccounts, &kBackupsStay, &kRemoveByHandNotice, &kEveryAppBack, &kNotBack,
    &kOwnerNoWait, &kOwnerRetryNotice, &kNoComeBack, &kConnectionLost, &kNotLockedDown,
    &kUnreadable, &kReapplyNotice, &kSignInAgain, &kInstallByHand, &kNobodyToReapply,
    &kNobodyToRetry, &kSessionEnded, &kSessionKilled, &kRunStopped, &kCouldNotStart,
    &kRemovingBackups, &kClearTitle, &kClearChats, &kClearApp, &kClearUnknown, &kClearAsk,
    &kClearConfirmedByFlag, &kClearNotConfirmed, &kNotConnected, &kNotUsable, &kSessionNotStarted,
    &kNoSerialOnCable, &kNoPhoneReady, &kCannotList, &kAdbNotStarted, &kAdbDevicesFailed,
    &kOptionsUnreadable, &kOptionsWrong, &kCancelledMidWay, &kInterrupted, &kNoneLeftMidWay,
    &kLeftMidWay, &kColumnId, &kColumnComputer, &kColumnStarted, &kColumnPhone, &kColumnCustomer,
    &kColumnOutcome, &kColumnRestored, &kColumnMissing, &kNoRecords, &kNoShopRuns,
    &kRecordFinished, &kRecordIncomplete, &kRecordCancelled, &kRecordLost, &kRecordReplaced,
    &kRecordClosed, &kRecordTimedOut, &kRecordMakerRefused, &kRecordInterrupted, &kArgsNotJson,
    &kNoSuchCommand, &kUnknownCommand};

inline std::string_view in(Language language, const Said& said) {
    return language == Language::Turkish ? said.tr : said.en;
}

template <typename... Args>
std::string say(Language language, const Said& said, Args&&... args) {
    return fmt::format(fmt::runtime(in(language, said)), std::forward<Args>(args)...);
}

// A text the core sent (Turkish), in `language`: in English as the page renders it, where the
// page's dictionary has it; otherwise as it came.
std::string core_text(Language language, std::string_view text);

// A record's outcome ("finished", "lost", ...) as a person reads it; an unknown one as it is.
std::string outcome_text(Language language, std::string_view outcome);

}  // namespace tavelle::console
