#include "accounts/scan_parse.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "lib/text.hpp"

namespace tavelle::accounts {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The phone's text as valid UTF-8, so that every name read from it can go into an event.
std::string valid_text(std::string_view dump) {
    return is_valid_utf8(dump) ? std::string(dump) : utf8_lossy(dump);
}

}  // namespace

bool is_package_name(std::string_view name) {
    int segments = 0;
    std::size_t start = 0;
    while (true) {
        auto end = name.find('.', start);
        auto segment = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment.empty() || !is_ascii_letter(segment.front())) return false;
        for (char c : segment) {
            if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
        }
        ++segments;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments >= 2;
}

// `dumpsys account` on Android 11, read a line at a time with anchored patterns (RE2 keeps every
// match linear in the length of the line):
//   User UserInfo{0:Owner:c13}:
//     Accounts: 2
//       Account {name=ali.veli@gmail.com, type=com.google}
//       Account {name=+905551112233, type=com.whatsapp}
//   ...
//     RegisteredServicesCache: 2 services
//       ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, ComponentInfo{com.whatsapp/
//           com.whatsapp.accountsync.AccountAuthenticatorService}, uid 10123
// An app chooses its accounts' names and its authenticator's type, so neither may be able to
// pose as another app's: a type has no blank, comma or brace, and a name is everything between
// "name=" and the ", type=" of its line. Android checks neither for such characters, so a line
// with two ", type=" cannot be split safely: in "Account {name=x, type=y}, type=com.whatsapp}"
// the app may be WhatsApp with the name "x, type=y}" or another app whose type is
// "y}, type=com.whatsapp". Such a line is the operator's.
namespace {

// Each line without its "\r"; a final line break ends the last line rather than starting an
// empty one.
template <typename OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
    auto lines = split_lines(text);
    if (lines.back().empty()) lines.pop_back();
    for (auto line : lines) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        on_line(line);
    }
}

// An unreadable line goes to the screen as it stands, but not at any length: a phone that prints
// megabytes on one line gets its first 200 bytes (cut on a character boundary) and an ellipsis.
constexpr std::size_t kRawLineLimit = 200;
std::string shown_line(std::string_view line) {
    if (line.size() <= kRawLineLimit) return std::string(line);
    std::size_t cut = kRawLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return std::string(line.substr(0, cut)) + "…";
}

std::string_view strip_blanks(std::string_view line) {
    while (!line.empty() && is_ascii_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

namespace {

// One line that starts with "Account {", read alone.
AccountRecord account_from_line(std::string_view line) {
    static const RE2 pattern(R"(Account \{name=(.+), type=([^\s,{}]+)\})");
    constexpr std::string_view kType = ", type=";
    auto first = line.find(kType);
    bool one_split = first != std::string_view::npos &&
                     line.find(kType, first + kType.size()) == std::string_view::npos;
    std::string name;
    std::string type;
    if (one_split &&
        RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &name, &type)) {
        return {std::move(name), std::move(type)};
    }
    // Still an account on the phone (a name with a line break in it, a type we refuse): only the
    // operator can remove it, and the screen shows what the phone printed.
    return {shown_line(line), std::string(), true};
}

// One authenticator line, read alone: the whole line, the component PACKAGE/CLASS (no blank,
// comma or brace in either), only ", uid N" after it, and PACKAGE a package name.
std::optional<std::pair<std::string, std::string>> authenticator_from_line(std::string_view line) {
    static const RE2 pattern(
        R"((?:ServiceInfo: )?AuthenticatorDescription \{type=([^\s,{}]+)\}, )"
        R"(ComponentInfo\{([^/}\s]+)/[^\s,{}]*\}(?:, uid \d+)?)");
    std::string type;
    std::string package;
    if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), pattern, &type, &package) &&
        is_package_name(package)) {
        return std::pair{std::move(type), std::move(package)};
    }
    return std::nullopt;
}

}  // namespace

std::vector<AccountRecord> parse_accounts(std::string_view dump) {
    std::string text = valid_text(dump);
    std::vector<AccountRecord> accounts;
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        if (line.starts_with("Account {")) accounts.push_back(account_from_line(line));
    });
    return accounts;
}

AuthenticatorMap parse_authenticators(std::string_view dump) {
    std::string text = valid_text(dump);
    AuthenticatorMap authenticators;
    for_each_line(text, [&](std::string_view raw) {
        if (auto found = authenticator_from_line(strip_blanks(raw))) {
            authenticators.insert_or_assign(std::move(found->first), std::move(found->second));
        }
    });
    return authenticators;
}

// `pm list users` (a tab before each user):
//   Users:
//     UserInfo{0:Owner:c13} running
//     UserInfo{10:Work profile:1030}
namespace {

// The digits at the start of `text` as a number of at most nine digits, and what follows them.
std::optional<std::pair<int, std::string_view>> leading_number(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
    if (digits == 0 || digits > 9) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
    return std::pair{value, text.substr(digits)};
}

// N from a line that is exactly PREFIX N SUFFIX.
std::optional<int> number_between(std::string_view line, std::string_view prefix,
                                  std::string_view suffix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    auto number = leading_number(line.substr(prefix.size()));
    if (!number || number->second != suffix) return std::nullopt;
    return number->first;
}

// ID from text that is "UserInfo{ID:NAME:FLAGS" and then `end`. The name is the phone owner's to
// choose, so only the id and what closes the whole are looked at.
std::optional<int> user_id(std::string_view text, std::string_view end) {
    constexpr std::string_view kOpen = "UserInfo{";
    if (!text.starts_with(kOpen) || !text.ends_with(end)) return std::nullopt;
    auto number = leading_number(text.substr(kOpen.size()));
    if (!number || !number->second.starts_with(':')) return std::nullopt;
    // The ':' after the id must come before the closing brace.
    if (number->second.size() < end.size() + 1) return std::nullopt;
    return number->first;
}

}  // namespace

std::optional<std::set<int>> parse_user_list(std::string_view output) {
    std::string text = valid_text(output);
    bool header = false;
    std::set<int> users;
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        if (line == "Users:") header = true;
        auto id = user_id(line, "}");
        if (!id) id = user_id(line, "} running");
        if (header && id) users.insert(*id);
    });
    if (!header || users.empty()) return std::nullopt;
    return users;
}

namespace {

bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The user of a whole entry "UserInfo{ID:NAME:FLAGS}" (or "...} running"), when it is one.
std::optional<UserLine> closed_entry(std::string_view text) {
    for (std::string_view end : {std::string_view("} running"), std::string_view("}")}) {
        auto id = user_id(text, end);
        if (!id) continue;
        auto body = text.substr(0, text.size() - end.size());
        auto flags_at = body.rfind(':');
        auto name_at = body.find(':');
        if (flags_at == name_at || flags_at + 1 == body.size()) continue;
        auto flags = body.substr(flags_at + 1);
        if (!std::all_of(flags.begin(), flags.end(), is_hex_digit)) continue;
        return UserLine{*id, std::string(body.substr(name_at + 1, flags_at - name_at - 1))};
    }
    return std::nullopt;
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace

std::optional<std::vector<UserLine>> parse_users(std::string_view output) {
    std::string text = valid_text(output);
    bool header = false;
    std::vector<UserLine> users;
    std::optional<std::string> open;  // an entry whose name goes on on the next line
    // User 0 is kept once (another entry for it can only be a name posing as it), so the cap
    // leaves room for the others.
    bool owner = false;
    const auto add = [&](UserLine user) {
        if (user.id == 0 && std::exchange(owner, true)) return;
        if (users.size() < kMaxUserLines) {
            user.name = cut_utf8(user.name, kMaxUserText);
            users.push_back(std::move(user));
        }
    };
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        if (!header) {
            header = line == "Users:";
            return;
        }
        if (open) {
            // The rest of a name that holds a line break, as the phone printed it. An entry
            // closes at its own flags at the latest, so it never takes in the next user's line.
            // One longer than a name can be is given up as unreadable, and the lines after it are
            // read afresh.
            *open += "\n" + std::string(raw);
            // A line of the name that reads as another user's own line may be one: it counts as
            // that user too, so that no reading of the list has more users than this one.
            if (line != strip_blanks(*open) && user_id(line, "")) {
                auto shadow = closed_entry(line);
                add(shadow ? std::move(*shadow) : UserLine{-1, std::string(line)});
            }
            if (auto user = closed_entry(strip_blanks(*open))) {
                add(std::move(*user));
                open.reset();
            } else if (open->size() > kMaxUserText) {
                add(UserLine{-1, std::move(*open)});
                open.reset();
            }
            return;
        }
        if (line.empty()) return;
        if (auto user = closed_entry(line)) {
            add(std::move(*user));
        } else if (user_id(line, "")) {
            open = std::string(line);
        } else {
            add(UserLine{-1, std::string(line)});
        }
    });
    if (open) add(UserLine{-1, *open});
    if (!header || users.empty()) return std::nullopt;
    return users;
}

bool names_other_users(std::string_view dump) {
    std::string text = valid_text(dump);
    bool other = false;
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        if (line.starts_with("User UserInfo{") && !line.starts_with("User UserInfo{0:")) {
            other = true;
        }
    });
    return other;
}

// `dumpsys account` as every Android version from 6 on prints it, one section a user (the
// indentation differs between versions and is not looked at):
//   User UserInfo{0:Owner:c13}:
//     Accounts: 2
//       Account {name=ali.veli@gmail.com, type=com.google}
//       Account {name=+905551112233, type=com.whatsapp}
//
//     AccountId, Action_Type, timestamp, UID, TableName, Key       (7 and later)
//     Accounts History
//     5,action_account_add,2021-03-01 10:12:13,10123,accounts,0
//
//     Active Sessions: 1
//       Session: expectLaunch false, connected true, stats (0/0/0), lifetime 0.2, removeAccount,
//           account Account {name=ali_v, type=instagram.com}           (one line)
//
//     RegisteredServicesCache: 2 services                             (or "services not loaded")
//       ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, ComponentInfo{com.whatsapp/
//           com.whatsapp.accountsync.AccountAuthenticatorService}, uid 10123   (one line)
//
//     Account visibility:                                  (8 and later, an unlocked user only)
//       ali.veli@gmail.com
//         com.google.android.gms, 1
//
//   User UserInfo{10:Work profile:1030}:
//   ...
// A name, a type or a session's text is an app's own and may hold line breaks: each adds lines,
// which may pose as anything. Lines can only be added, so the counts, the order of the parts and
// the users the phone has tell such a dump from one the service printed.
namespace {

class DumpReader {
  public:
    explicit DumpReader(const std::set<int>& users) : users_(users) {}

    // One line, blanks around it removed.
    void read(std::string_view line) {
        if (bent_) return;
        Line kind = classify(line);
        switch (expect_) {
            case Expect::FirstSection:
                if (kind.kind == Kind::User) {
                    start_section(kind.number);
                } else if (kind.kind != Kind::Blank && kind.kind != Kind::Other) {
                    bent_ = true;
                }
                return;
            case Expect::AccountsHeader:
                if (kind.kind == Kind::AccountsHeader) {
                    start_part(Part::Accounts, kind.number);
                } else {
                    bent_ = true;
                }
                return;
            case Expect::ListLine:
                list_line(line, kind.kind);
                return;
            case Expect::HistoryTitle:
                if (kind.kind == Kind::HistoryTitle) {
                    expect_ = Expect::HistoryRow;
                } else {
                    bent_ = true;
                }
                return;
            case Expect::HistoryRow:
                if (kind.kind == Kind::Blank) {
                    expect_ = Expect::PartOrBlank;
                } else {
                    row_or_next_part(line, kind);
                }
                return;
            case Expect::VisibilityRow:
                // Each account's name stands alone on a row here, as the section listed it: such
                // a row is that account's, whatever it looks like ("Ali {ev}" ends like an
                // entry). A name printed here may itself hold blank lines.
                if (kind.kind == Kind::Blank || section_names_.contains(line)) return;
                row_or_next_part(line, kind);
                return;
            case Expect::PartOrBlank:
                if (kind.kind != Kind::Blank) next_part(kind);
                return;
        }
    }

    AccountDump finish(std::string_view text) {
        if (!bent_ && expect_ != Expect::FirstSection) end_section();
        if (bent_) return bent_dump(text);
        return {false,
                std::move(accounts_),
                std::move(authenticators_),
                std::move(other_accounts_),
                std::move(other_authenticators_),
                false,
                owner_services_loaded_};
    }

  private:
    enum class Kind {
        Blank,
        User,            // User UserInfo{ID:NAME:FLAGS}:
        AccountsHeader,  // Accounts: N
        Account,         // Account {...
        Authenticator,   // ServiceInfo: ... or AuthenticatorDescription {...
        HistoryColumns,  // AccountId, Action_Type, timestamp, UID, TableName, Key
        HistoryTitle,    // Accounts History
        SessionsHeader,  // Active Sessions: N
        ServicesHeader,  // RegisteredServicesCache: N services, or: services not loaded
        VisibilityHeader,
        Other,
    };
    struct Line {
        Kind kind;
        int number = 0;
        // A services header: "N services", not "services not loaded".
        bool loaded = true;
    };
    // The parts of a section, in the order the service prints them.
    enum class Part { None, Accounts, History, Sessions, Services, Visibility };
    enum class Expect {
        FirstSection,
        AccountsHeader,
        ListLine,
        HistoryTitle,
        HistoryRow,
        VisibilityRow,
        PartOrBlank,
    };

    static Line classify(std::string_view line) {
        if (line.empty()) return {Kind::Blank};
        if (line.starts_with("Account {")) return {Kind::Account};
        if (line.starts_with("ServiceInfo:") || line.starts_with("AuthenticatorDescription {")) {
            return {Kind::Authenticator};
        }
        if (line.starts_with("User UserInfo{")) {
            if (auto id = user_id(line.substr(5), "}:")) return {Kind::User, *id};
            return {Kind::Other};
        }
        if (auto n = number_between(line, "Accounts: ", "")) return {Kind::AccountsHeader, *n};
        if (auto n = number_between(line, "Active Sessions: ", "")) {
            return {Kind::SessionsHeader, *n};
        }
        if (auto n = number_between(line, "RegisteredServicesCache: ", " services")) {
            return {Kind::ServicesHeader, *n};
        }
        if (line == "RegisteredServicesCache: services not loaded") {
            return {Kind::ServicesHeader, 0, false};
        }
        // In any letter case: the column titles' spelling decides nothing.
        if (to_lower_ascii(line) == "accountid, action_type, timestamp, uid, tablename, key") {
            return {Kind::HistoryColumns};
        }
        if (line == "Accounts History") return {Kind::HistoryTitle};
        if (line == "Account visibility:") return {Kind::VisibilityHeader};
        return {Kind::Other};
    }

    // How every entry of a counted list ends: an account with "}", an authenticator with
    // ", uid N". A free row that ends so is the rest of an entry pushed out of its list.
    static bool ends_like_an_entry(std::string_view line) {
        if (line.ends_with('}')) return true;
        auto uid = line.rfind(", uid ");
        if (uid == std::string_view::npos) return false;
        auto number = leading_number(line.substr(uid + 6));
        return number && number->second.empty();
    }

    static bool whole_account_line(std::string_view line) {
        constexpr std::string_view kOpen = "Account {name=";
        return line.starts_with(kOpen) && line.ends_with('}') &&
               line.find(", type=", kOpen.size()) != std::string_view::npos;
    }

    void start_section(int user) {
        // Every phone has its owner, user 0.
        if ((user != 0 && !users_.contains(user)) || !seen_users_.insert(user).second) {
            bent_ = true;
            return;
        }
        user_ = user;
        part_ = Part::None;
        section_types_.clear();
        section_names_.clear();
        expect_ = Expect::AccountsHeader;
    }

    void end_section() {
        // A section cut off before its accounts or inside a counted list.
        if (expect_ == Expect::AccountsHeader || expect_ == Expect::ListLine ||
            expect_ == Expect::HistoryTitle) {
            bent_ = true;
        }
    }

    void start_part(Part part, int count) {
        if (part <= part_) {
            bent_ = true;
            return;
        }
        part_ = part;
        left_ = count;
        if (part == Part::History) {
            expect_ = Expect::HistoryTitle;
        } else if (part == Part::Visibility) {
            expect_ = Expect::VisibilityRow;
        } else {
            expect_ = count > 0 ? Expect::ListLine : Expect::PartOrBlank;
        }
    }

    void next_part(const Line& kind) {
        switch (kind.kind) {
            case Kind::User:
                end_section();
                if (!bent_) start_section(kind.number);
                return;
            case Kind::HistoryColumns:
                start_part(Part::History, 0);
                return;
            case Kind::SessionsHeader:
                start_part(Part::Sessions, kind.number);
                return;
            case Kind::ServicesHeader:
                start_part(Part::Services, kind.number);
                if (user_ == 0 && kind.loaded) owner_services_loaded_ = true;
                return;
            case Kind::VisibilityHeader:
                start_part(Part::Visibility, 0);
                return;
            default:
                bent_ = true;
                return;
        }
    }

    void row_or_next_part(std::string_view line, const Line& kind) {
        if (kind.kind != Kind::Other) {
            next_part(kind);
        } else if (ends_like_an_entry(line)) {
            bent_ = true;
        }
    }

    void list_line(std::string_view line, Kind kind) {
        switch (part_) {
            case Part::Accounts:
                if (kind != Kind::Account || !whole_account_line(line)) {
                    bent_ = true;
                    return;
                }
                {
                    auto account = account_from_line(line);
                    account.user = user_;
                    if (!account.unreadable) {
                        section_names_.insert(std::string(strip_blanks(account.name)));
                    }
                    (user_ == 0 ? accounts_ : other_accounts_).push_back(std::move(account));
                }
                break;
            case Part::Sessions:
                if (kind != Kind::Other) {
                    bent_ = true;
                    return;
                }
                break;
            case Part::Services:
                if (kind != Kind::Authenticator) {
                    bent_ = true;
                    return;
                }
                if (auto found = authenticator_from_line(line)) {
                    // A user's authenticators are keyed by their type: never one type twice.
                    if (!section_types_.insert(found->first).second) {
                        bent_ = true;
                        return;
                    }
                    auto& map = user_ == 0 ? authenticators_ : other_authenticators_[user_];
                    map.insert_or_assign(std::move(found->first), std::move(found->second));
                }
                break;
            default:
                bent_ = true;
                return;
        }
        if (--left_ == 0) expect_ = Expect::PartOrBlank;
    }

    static AccountDump bent_dump(std::string_view text) {
        return {true, account_lines(text), {}};
    }

    const std::set<int>& users_;
    bool bent_ = false;
    bool owner_services_loaded_ = false;
    Expect expect_ = Expect::FirstSection;
    std::set<int> seen_users_;
    // The section under way: its user, its last part, the lines left in its counted list and its
    // authenticators' types.
    int user_ = 0;
    Part part_ = Part::None;
    int left_ = 0;
    std::set<std::string> section_types_;
    // The names of the section's accounts, blanks around them removed, as its visibility part
    // prints them.
    std::set<std::string, std::less<>> section_names_;
    std::vector<AccountRecord> accounts_;
    AuthenticatorMap authenticators_;
    std::vector<AccountRecord> other_accounts_;
    std::map<int, AuthenticatorMap> other_authenticators_;
};

}  // namespace

std::vector<AccountRecord> account_lines(std::string_view dump) {
    std::string text = valid_text(dump);
    std::vector<AccountRecord> accounts;
    std::set<std::string> shown;
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        if (!line.starts_with("Account {")) return;
        auto label = shown_line(line);
        if (shown.insert(label).second) accounts.push_back({std::move(label), std::string(), true});
    });
    return accounts;
}

namespace {

// dumpsys's own last line when the service did not finish its dump in time:
//   *** SERVICE 'account' DUMP TIMEOUT (10000ms) EXPIRED ***
bool is_dump_timeout(std::string_view line) {
    constexpr std::string_view kHead = "*** SERVICE '";
    constexpr std::string_view kMiddle = "' DUMP TIMEOUT (";
    constexpr std::string_view kTail = "ms) EXPIRED ***";
    if (!line.starts_with(kHead) || !line.ends_with(kTail)) return false;
    auto rest = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
    auto middle = rest.rfind(kMiddle);
    if (middle == std::string_view::npos || middle == 0) return false;
    auto number = leading_number(rest.substr(middle + kMiddle.size()));
    return number && number->second.empty();
}

// Where dumpsys's time-out line stands: nowhere, as the dump's last line (blank lines aside) and
// the only line that mentions a time-out, or anywhere else.
enum class TimeoutLine { None, Last, Elsewhere };
TimeoutLine timeout_line(std::string_view text) {
    int exact = 0;
    int mentions = 0;
    std::string_view last;
    for_each_line(text, [&](std::string_view raw) {
        auto line = strip_blanks(raw);
        if (line.empty()) return;
        last = line;
        if (is_dump_timeout(line)) ++exact;
        if (line.find("' DUMP TIMEOUT (") != std::string_view::npos) ++mentions;
    });
    if (mentions == 0) return TimeoutLine::None;
    return exact == 1 && mentions == 1 && is_dump_timeout(last) ? TimeoutLine::Last
                                                                 : TimeoutLine::Elsewhere;
}

}  // namespace

AccountDump read_account_dump(std::string_view dump, const std::set<int>& users) {
    std::string text = valid_text(dump);
    // dumpsys prints its time-out line once, last. An account's name or type is an app's to
    // choose: one that holds the line (alone, or after a line break) puts it in the dump twice, as
    // part of its account line and as its visibility row, and makes the dump bent, not unfinished.
    switch (timeout_line(text)) {
        case TimeoutLine::None:
            break;
        case TimeoutLine::Last:
            return {.unfinished = true};
        case TimeoutLine::Elsewhere:
            return {true, account_lines(text), {}};
    }
    DumpReader reader(users);
    for_each_line(text, [&](std::string_view raw) { reader.read(strip_blanks(raw)); });
    return reader.finish(text);
}

// `pm list packages -3`:
//   package:com.whatsapp
//   package:com.spotify.music
std::set<std::string> parse_package_list(std::string_view output) {
    auto names = package_lines(output);
    return {names.begin(), names.end()};
}

AccountClass classify_account(const AccountRecord& account, const AuthenticatorMap& authenticators,
                              const std::set<std::string>& system_image) {
    if (account.unreadable) return {};
    auto owner = owner_package_for_account(account.type, authenticators);
    if (!owner) return {};
    if (to_lower_ascii(account.type).find("google") != std::string::npos) return {};
    bool system_owner = std::find(std::begin(kSystemAccountOwners), std::end(kSystemAccountOwners),
                                  *owner) != std::end(kSystemAccountOwners);
    if (system_owner || system_image.contains(*owner)) return {};
    return {.operator_only = false, .owner = std::move(*owner)};
}

AccountRow account_row(const AccountRecord& account, const AuthenticatorMap& authenticators,
                       const AppLabels* labels) {
    if (account.unreadable) return {account.name, "inProgress"};
    std::optional<std::string> authenticator;
    if (auto it = authenticators.find(account.type); it != authenticators.end()) {
        authenticator = it->second;
    }
    return {account.name + "  (" + display_name_for_account(account.type, authenticator, labels) +
                ")",
            "inProgress"};
}

}  // namespace tavelle::accounts
