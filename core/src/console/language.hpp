#pragma once
// The language the console speaks: Turkish or English, chosen once from the environment as the
// C library's own messages are (the first of LC_ALL, LC_MESSAGES and LANG that is set, and before
// them GNU's LANGUAGE list unless that names the plain "C" locale). "tr…" is Turkish; anything
// else, the untranslated "C" and "POSIX" included, is English, which is what the console spoke
// before it spoke Turkish and what scripts and logs read.
//
// The console's own sentences stand in console_texts.hpp in both languages. The core's texts
// (what a phone check or a failed step says) come in Turkish; in English they are rendered from
// the page's own English dictionary (page_texts.hpp), so that one wording serves both.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavelle::console {

enum class Language { Turkish, English };

// The variable named, or nullopt when it is unset (the environment of this process by default).
using Environment = std::function<std::optional<std::string>(std::string_view)>;
Environment process_environment();

Language language_from(const Environment& env);
// The process's language, read once.
Language console_language();

}  // namespace tavelle::console
