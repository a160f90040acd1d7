/*
 * Turns the launcher's two JSON exports into values and puts the app list in display order. The
 * app export is read by event callbacks: a stack of open containers tells each callback where it
 * stands, the last key of an app object tells where its value goes, and the closing brace turns
 * the collected values into an entry. A callback that returns false ends the parse, and entries
 * gathered so far are then discarded. Sorting is a separate step on the finished list. The
 * configuration export is parsed into a document tree instead.
 */
#include "launcher/export.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "launcher/names.hpp"
#include "lib/json_strict.hpp"
#include "lib/text.hpp"

namespace tavelle::launcher {

namespace {

constexpr std::string_view kIconPrefix = "data:image/png;base64,";

// Reads the app export in one pass, building the entries as the parser goes: an export of a
// thousand apps with their icons is several megabytes, and a document tree of it would be built
// only to be copied again. Any departure from the shape stops the parse.
class AppExportReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::vector<AppEntry> apps;

    bool null() override { return scalar(Value::Null, nullptr); }
    bool boolean(bool) override { return scalar(Value::Other, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(Value::Other, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Value::Other, nullptr); }
    bool number_float(number_float_t, const string_t&) override {
        return scalar(Value::Other, nullptr);
    }
    bool string(string_t& text) override { return scalar(Value::String, &text); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (frames_.empty()) return false;  // the file is an array, not an object
        if (frames_.back() == Frame::List) {
            frames_.push_back(Frame::App);
            current_ = Raw{};
        } else {
            // Asked before the push, while the top frame is still the container that holds this
            // object.
            if (!nested_value()) return false;
            frames_.push_back(Frame::OtherObject);
        }
        keys_.emplace_back();
        return true;
    }

    bool end_object() override {
        keys_.pop_back();
        auto frame = frames_.back();
        frames_.pop_back();
        if (frame != Frame::App) return true;
        // Only a missing key gets here without a value, since scalar() has already refused a null
        // package. An empty string passes this test, and the next line drops that one entry
        // without failing the parse.
        if (!current_.package) return false;  // `package` is required
        if (!current_.package->empty()) apps.push_back(to_entry(std::move(current_)));
        return true;
    }

    bool start_array(std::size_t) override {
        if (frames_.empty()) {
            frames_.push_back(Frame::List);
            return true;
        }
        if (frames_.back() == Frame::List) return false;  // elements are objects
        if (!nested_value()) return false;
        frames_.push_back(Frame::OtherArray);
        return true;
    }

    bool end_array() override {
        frames_.pop_back();
        return true;
    }

    bool key(string_t& name) override {
        // A set per object: an object with a million keys is checked in linear time, not n².
        if (!keys_.back().insert(name).second) return false;
        // Keys of nested objects leave field_ alone; the app's next key sets it again before
        // another value of the app arrives.
        if (frames_.back() == Frame::App) {
            field_ = name == "package" ? Field::Package
                     : name == "label" ? Field::Label
                     : name == "icon"  ? Field::Icon
                                       : Field::Ignored;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Frame { List, App, OtherObject, OtherArray };
    enum class Field { Package, Label, Icon, Ignored };
    enum class Value { Null, String, Other };
    struct Raw {
        std::optional<std::string> package;
        std::optional<std::string> label;
        std::optional<std::string> icon;
    };

    // A value directly inside an app object must fit its key; anywhere else anything goes.
    bool scalar(Value kind, string_t* text) {
        // Refuses a bare value as the whole text, such as 5, and a bare list element, as in
        // ["com.a"].
        if (frames_.empty() || frames_.back() == Frame::List) return false;
        if (frames_.back() != Frame::App) return true;
        std::optional<std::string>* slot = nullptr;
        switch (field_) {
            case Field::Ignored: return true;
            case Field::Package:
                if (kind != Value::String) return false;
                slot = &current_.package;
                break;
            case Field::Label: slot = &current_.label; break;
            case Field::Icon: slot = &current_.icon; break;
        }
        if (kind == Value::Other) return false;
        if (kind == Value::String) {
            *slot = std::move(*text);
        } else {
            // Null leaves the slot as if the key were missing, so to_entry() has one case to
            // handle for both.
            slot->reset();
        }
        return true;
    }

    // An object or array as the value of an app's key: only ignored keys may hold one.
    bool nested_value() const { return frames_.back() != Frame::App || field_ == Field::Ignored; }

    // The package must be present, which end_object() checks first. It is moved into the entry
    // before the name is chosen, because the fallback copies it from there: a null label on
    // com.android.chrome gives that package as the name.
    static AppEntry to_entry(Raw raw) {
        AppEntry entry;
        entry.pkg = std::move(*raw.package);
        entry.name = raw.label && !raw.label->empty() ? std::move(*raw.label) : entry.pkg;
        if (raw.icon && !raw.icon->empty()) {
            std::erase_if(*raw.icon, is_ascii_space);
            // Tested again because an icon made only of white space is empty by now and would
            // otherwise become a bare prefix with no image.
            if (!raw.icon->empty()) {
                std::string uri;
                uri.reserve(kIconPrefix.size() + raw.icon->size());
                uri.append(kIconPrefix).append(*raw.icon);
                entry.icon = std::move(uri);
            }
        }
        return entry;
    }

    // Open containers, outermost first: inside the inner array of [{"x":[1]}] this holds List,
    // App, OtherArray.
    std::vector<Frame> frames_;
    // One set for each open object and none for arrays, so the last set belongs to the innermost
    // object.
    std::vector<std::unordered_set<std::string>> keys_;
    Field field_ = Field::Ignored;
    // One is enough: an App frame is pushed only directly on List, so app objects never nest.
    Raw current_;
};

// The full Unicode lower-case mapping, not a locale's: "İ" becomes "i̇", "ẞ" "ß".
std::string lower_case_key(const std::string& name) {
    std::string key;
    // The root locale keeps the order independent of the computer's language; under Turkish rules
    // "I" would become a dotless "ı".
    icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(key);
    return key;
}

}  // namespace

std::optional<std::vector<AppEntry>> parse_app_export(std::string_view text) {
    AppExportReader reader;
    // The final true is strict mode, which makes text after the array an error.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                   nlohmann::json::input_format_t::json, true)) {
        return std::nullopt;
    }
    return std::move(reader.apps);
}

void finish_app_list(std::vector<AppEntry>& apps) {
    std::erase_if(apps, [](const AppEntry& app) {
        return std::find(std::begin(kUnlistedPackages), std::end(kUnlistedPackages), app.pkg) !=
               std::end(kUnlistedPackages);
    });
    // Keys are computed once per app, not in each comparison. Indexes are taken after the removal
    // above, so they fit the shortened list. Names "b", "A", "a" give (b,0), (a,1), (a,2), which
    // sort to indexes 1, 2, 0. Byte order puts "Édition" after "Zoom".
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) keys.emplace_back(lower_case_key(apps[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AppEntry> sorted;
    sorted.reserve(apps.size());
    for (auto& [key, index] : keys) sorted.push_back(std::move(apps[index]));
    apps = std::move(sorted);
}

std::optional<std::vector<std::string>> parse_config_export(std::string_view text) {
    nlohmann::json config;
    std::string error;
    if (!parse_json_strict(text, config, error) || !config.is_object()) return std::nullopt;
    std::vector<std::string> allowed;
    auto found = config.find("allowedPackages");
    // An empty list is a valid answer and ends the polling in read_launcher_whitelist(), whereas
    // nullopt makes it try again.
    if (found == config.end()) return allowed;
    if (!found->is_array()) return std::nullopt;
    for (auto& package : *found) {
        if (!package.is_string()) return std::nullopt;
        allowed.push_back(package.get<std::string>());
    }
    return allowed;
}

}  // namespace tavelle::launcher
