#include "console/console_texts.hpp"

#include "console/page_texts.hpp"

namespace tavelle::console {

// The page's i18n.js, built into the program (page_i18n.cpp, made from src/i18n.js).
extern const unsigned char kPageI18n[];
extern const std::size_t kPageI18nSize;

namespace {

const CoreRenderer& english() {
    static const CoreRenderer renderer(read_page_renderings(
        std::string_view(reinterpret_cast<const char*>(kPageI18n), kPageI18nSize), "en"));
    return renderer;
}

}  // namespace

std::string core_text(Language language, std::string_view text) {
    if (language == Language::Turkish) return std::string(text);
    return english().render(text);
}

std::string outcome_text(Language language, std::string_view outcome) {
    static constexpr std::pair<std::string_view, const Said*> kOutcomes[] = {
        {"finished", &kRecordFinished},   {"incomplete", &kRecordIncomplete},
        {"cancelled", &kRecordCancelled}, {"lost", &kRecordLost},
        {"replaced", &kRecordReplaced},   {"closed", &kRecordClosed},
        {"timedOut", &kRecordTimedOut},   {"makerRefused", &kRecordMakerRefused},
        {"interrupted", &kRecordInterrupted},
    };
    for (const auto& [name, said] : kOutcomes) {
        if (name == outcome) return std::string(in(language, *said));
    }
    return std::string(outcome);
}

}  // namespace tavelle::console
