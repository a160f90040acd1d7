#include "console/language.hpp"

#include <cstdlib>

namespace tavelle::console {

namespace {

// "tr_TR.UTF-8", "tr", "tr_CY@euro" are Turkish.
bool names_turkish(std::string_view locale) {
    return locale.size() >= 2 && (locale[0] == 't' || locale[0] == 'T') &&
           (locale[1] == 'r' || locale[1] == 'R') &&
           (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@' ||
            locale[2] == '-');
}

}  // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

Language language_from(const Environment& env) {
    std::string locale;
    for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(name);
        if (value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    const bool plain = locale.empty() || locale == "C" || locale.starts_with("C.") ||
                       locale == "POSIX";
    if (!plain) {
        // LANGUAGE is a list ("tr:en_US:en"); its first entry decides.
        if (auto list = env("LANGUAGE"); list && !list->empty()) {
            auto first = std::string_view(*list).substr(0, list->find(':'));
            if (!first.empty()) return names_turkish(first) ? Language::Turkish : Language::English;
        }
    }
    return names_turkish(locale) ? Language::Turkish : Language::English;
}

Language console_language() {
    static const Language chosen = language_from(process_environment());
    return chosen;
}

}  // namespace tavelle::console
