#include "accounts/catalogue.hpp"

#include <re2/re2.h>

#include "lib/text.hpp"

namespace tavelle::accounts {

const std::map<std::string_view, std::string_view>& known_app_names() {
    // Keys and values are views of string literals, which live as long as the program, so callers
    // may keep them. Two rows with the same package would leave just one entry, without an error.
    static const std::map<std::string_view, std::string_view> names = {
        {"com.instagram.android", "Instagram"},
        {"com.instagram.barcelona", "Threads"},
        {"com.whatsapp", "WhatsApp"},
        {"com.facebook.katana", "Facebook"},
        {"com.facebook.orca", "Messenger"},
        {"com.snapchat.android", "Snapchat"},
        {"com.zhiliaoapp.musically", "TikTok"},
        {"com.twitter.android", "X (Twitter)"},
        {"com.pinterest", "Pinterest"},
        {"com.linkedin.android", "LinkedIn"},
        {"com.spotify.music", "Spotify"},
        {"com.discord", "Discord"},
        {"com.reddit.frontpage", "Reddit"},
        {"com.tumblr", "Tumblr"},
        {"com.bereal.app", "BeReal"},
        {"com.twitch.android.viewer", "Twitch"},
        {"org.telegram.messenger", "Telegram"},
        {"com.netflix.mediaclient", "Netflix"},
        {"com.ubercab", "Uber"},
        {"com.ubercab.eats", "Uber Eats"},
        {"com.airbnb.android", "Airbnb"},
        {"com.paypal.android.p2pmobile", "PayPal"},
        {"com.skype.raider", "Skype"},
        {"us.zoom.videomeetings", "Zoom"},
        {"com.Slack", "Slack"},
        {"com.microsoft.teams", "Microsoft Teams"},
        {"com.viber.voip", "Viber"},
        {"jp.naver.line.android", "LINE"},
        {"com.tencent.mm", "WeChat"},
        {"com.kakao.talk", "KakaoTalk"},
        {"com.quora.android", "Quora"},
        {"com.duolingo", "Duolingo"},
        {"com.strava", "Strava"},
        {"com.fitbit.FitbitMobile", "Fitbit"},
        {"com.myfitnesspal.android", "MyFitnessPal"},
        {"com.booking", "Booking.com"},
        {"com.tripadvisor.tripadvisor", "Tripadvisor"},
        {"com.expedia.bookings", "Expedia"},
        {"com.grabtaxi.passenger", "Grab"},
        {"com.careem.acma", "Careem"},
        {"com.etsy.android", "Etsy"},
        {"com.contextlogic.wish", "Wish"},
        {"com.alibaba.aliexpresshd", "AliExpress"},
        {"com.grindrapp.android", "Grindr"},
        {"com.tinder", "Tinder"},
        {"com.bumble.app", "Bumble"},
        {"co.hinge.app", "Hinge"},
        {"org.thoughtcrime.securesms", "Signal"},
        {"ch.protonmail.android", "ProtonMail"},
        {"notion.id", "Notion"},
        {"com.trello", "Trello"},
        {"com.asana.app", "Asana"},
        {"com.todoist", "Todoist"},
        {"com.evernote", "Evernote"},
        {"com.dropbox.android", "Dropbox"},
        {"com.microsoft.skydrive", "OneDrive"},
        {"com.valvesoftware.android.steam.community", "Steam"},
        {"com.roblox.client", "Roblox"},
        {"com.imgur.mobile", "Imgur"},
        {"com.vsco.cam", "VSCO"},
        {"com.canva.editor", "Canva"},
        {"com.lemon.lvoverseas", "CapCut"},
        {"com.turkcell.bip", "BiP"},
        {"com.trendyol.trendyolmobile", "Trendyol"},
        {"com.pozitron.hepsiburada", "Hepsiburada"},
        {"com.yemeksepeti.yemeksepeti", "Yemeksepeti"},
        {"com.n11.mobile", "N11"},
        {"com.abtnprojects.ambatana", "Letgo"},
    };
    return names;
}

const std::map<std::string_view, std::string_view>& account_type_owners() {
    // The lambda fills a local table that becomes const once returned; initialisation of a local
    // static runs once, even when several threads make the first call.
    static const std::map<std::string_view, std::string_view> owners = [] {
        // Four apps register a type that differs from their package; every other known app
        // registers its own package name as its type.
        std::map<std::string_view, std::string_view> table = {
            {kInstagramAccountType, "com.instagram.android"},
            {"com.facebook.auth.login", "com.facebook.katana"},
            {kThreadsAccountType, "com.instagram.barcelona"},
            {"com.reddit.account", "com.reddit.frontpage"},
        };
        for (const auto& [package, name] : known_app_names()) {
            // These four packages must match the four rows above: 4 + 64 = 68 keys. An app given a
            // row of its own there but not excluded here would also get its package name as a
            // second key.
            bool has_own_type =
                package != "com.instagram.android" && package != "com.facebook.katana" &&
                package != "com.instagram.barcelona" && package != "com.reddit.frontpage";
            if (has_own_type) table.emplace(package, package);
        }
        return table;
    }();
    return owners;
}

std::optional<std::string> owner_package_for_account(std::string_view account_type,
                                                     const AuthenticatorMap& authenticators) {
    // The phone's answer wins, so a type that another app has registered there goes to that app,
    // even when the table names a different one.
    if (auto it = authenticators.find(account_type); it != authenticators.end()) {
        return it->second;
    }
    const auto& owners = account_type_owners();
    if (auto it = owners.find(account_type); it != owners.end()) return std::string(it->second);
    // Compiled once and reused by later calls.
    static const RE2 pattern{std::string(PACKAGE_NAME_PATTERN)};
    // Only the test is lower-cased: "com.Example.App" passes and is returned unchanged, since
    // package names are case-sensitive. "com.example" has two segments and "com.example.my_app" an
    // underscore, so both end as nullopt.
    if (RE2::FullMatch(to_lower_ascii(account_type), pattern)) return std::string(account_type);
    return std::nullopt;
}

const std::map<std::string_view, std::string_view>& service_account_names() {
    static const std::map<std::string_view, std::string_view> names = {
        {"com.google", "Google"},          {"com.google.work", "Google"},
        {"com.osp.app.signin", "Samsung"}, {"com.xiaomi", "Xiaomi"},
        {"com.huawei.hwid", "HUAWEI"},
    };
    return names;
}

std::string display_name_for_account(std::string_view account_type,
                                     const std::optional<std::string>& authenticator_package,
                                     const AppLabels* labels) {
    if (auto it = service_account_names().find(account_type);
        it != service_account_names().end()) {
        return std::string(it->second);
    }
    if (!authenticator_package) return std::string(account_type);
    if (labels) {
        if (auto it = labels->find(*authenticator_package);
            it != labels->end() && !it->second.empty()) {
            return it->second;
        }
    }
    const auto& names = known_app_names();
    if (auto it = names.find(*authenticator_package); it != names.end()) {
        return std::string(it->second);
    }
    return *authenticator_package;
}

}  // namespace tavelle::accounts
