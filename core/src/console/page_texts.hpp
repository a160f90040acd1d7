#pragma once
// The core's texts in English, as the page renders them. The core speaks Turkish; the page's
// English dictionary of them (src/i18n.js, `coreTexts.en`, which a test holds to the core's list)
// is built into this program, and the console reads it from there, so that the console and the
// page say one thing in one wording. The dictionary is JavaScript the page's developers write;
// its block reads, one entry a line:
//
//   var coreTexts = {
//     en: {
//       'İşlem iptal edildi.': 'The operation was cancelled.',
//       'Kablosuz mod açılamadı: {}': 'Wireless mode could not be turned on: {}',
//     },
//
// "{}" is a variable part (a package, a count, adb's own words): carried over, itself rendered
// when it is one of these texts, else left as it came. A line that does not read so is skipped.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelle::console {

struct PageRenderings {
    // (the core's text, its rendering), in the order the dictionary gives them.
    std::vector<std::pair<std::string, std::string>> entries;
    // Lines of the block that are not an entry as above.
    std::size_t skipped = 0;
};

// The renderings of `lang` ("en") from the page's i18n.js text; none when it has no such block.
PageRenderings read_page_renderings(std::string_view script, std::string_view lang);

// Renders texts by a dictionary: a text that matches an entry (its "{}" parts matching anything)
// becomes the entry's rendering with the parts carried over; any other text stays as it came.
class CoreRenderer {
  public:
    explicit CoreRenderer(const PageRenderings& renderings);
    ~CoreRenderer();
    CoreRenderer(CoreRenderer&&) noexcept;
    CoreRenderer& operator=(CoreRenderer&&) noexcept;

    std::string render(std::string_view text) const;
    std::size_t size() const;

  private:
    struct Patterns;
    std::string render(std::string_view text, int depth) const;
    std::unique_ptr<Patterns> patterns_;
};

}  // namespace tavelle::console
