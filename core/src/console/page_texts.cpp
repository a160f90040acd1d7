#include "console/page_texts.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "lib/text.hpp"

namespace tavelle::console {

namespace {

// Beyond these the dictionary is not the page's: what is read stops there.
constexpr std::size_t kMostEntries = 2000;
constexpr std::size_t kLongestText = 4096;
// Texts longer than this are no core text (they are phone output): left as they came.
constexpr std::size_t kLongestRendered = 64 * 1024;
// How deep a variable part is itself rendered.
constexpr int kDeepest = 3;

// One single-quoted JavaScript string at `at`, moving `at` past it; nullopt when there is none.
std::optional<std::string> js_string(std::string_view line, std::size_t& at) {
    if (at >= line.size() || line[at] != '\'') return std::nullopt;
    std::string out;
    for (std::size_t i = at + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            at = i + 1;
            return out;
        }
        if (out.size() > kLongestText) return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size()) return std::nullopt;
        switch (line[i]) {
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            default: return std::nullopt;  // no other escape stands in the dictionary
        }
    }
    return std::nullopt;
}

void skip_blanks(std::string_view line, std::size_t& at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
}

}  // namespace

PageRenderings read_page_renderings(std::string_view script, std::string_view lang) {
    PageRenderings out;
    const auto start = script.find("var coreTexts = {");
    if (start == std::string_view::npos) return out;
    const auto block_end = script.find("\n  };", start);
    const auto all = script.substr(start, block_end == std::string_view::npos
                                              ? std::string_view::npos
                                              : block_end - start);
    const auto open = all.find("\n    " + std::string(lang) + ": {");
    if (open == std::string_view::npos) return out;
    auto close = all.find("\n    },", open + 1);
    if (close == std::string_view::npos) close = all.size();
    const auto body = all.substr(open, close - open);
    bool first = true;
    for (auto line : split_lines(body)) {
        if (first) {  // the empty piece before the block's own line, then "    en: {"
            first = line.empty();
            continue;
        }
        if (out.entries.size() >= kMostEntries) break;
        std::size_t at = 0;
        skip_blanks(line, at);
        if (at == line.size()) continue;
        auto source = js_string(line, at);
        skip_blanks(line, at);
        const bool colon = at < line.size() && line[at] == ':';
        if (colon) ++at;
        skip_blanks(line, at);
        auto rendering = colon && source ? js_string(line, at) : std::nullopt;
        skip_blanks(line, at);
        if (at < line.size() && line[at] == ',') ++at;
        skip_blanks(line, at);
        if (!source || !rendering || at != line.size() || source->empty()) {
            ++out.skipped;
            continue;
        }
        out.entries.emplace_back(std::move(*source), std::move(*rendering));
    }
    return out;
}

struct CoreRenderer::Patterns {
    struct One {
        std::unique_ptr<RE2> re;
        int holes = 0;
        std::string out;
    };
    std::vector<One> list;  // the longest text first, so the most particular wins
};

CoreRenderer::CoreRenderer(const PageRenderings& renderings)
    : patterns_(std::make_unique<Patterns>()) {
    std::vector<const std::pair<std::string, std::string>*> sorted;
    for (const auto& entry : renderings.entries) sorted.push_back(&entry);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return a->first.size() > b->first.size();
    });
    RE2::Options options;
    options.set_dot_nl(true);
    options.set_log_errors(false);
    for (const auto* entry : sorted) {
        std::string pattern;
        int holes = 0;
        std::string_view source = entry->first;
        std::size_t at = 0;
        for (;;) {
            auto hole = source.find("{}", at);
            pattern += RE2::QuoteMeta(source.substr(at, hole == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : hole - at));
            if (hole == std::string_view::npos) break;
            pattern += "(.*?)";
            ++holes;
            at = hole + 2;
        }
        auto re = std::make_unique<RE2>(pattern, options);
        if (!re->ok()) continue;
        patterns_->list.push_back({std::move(re), holes, entry->second});
    }
}

CoreRenderer::~CoreRenderer() = default;
CoreRenderer::CoreRenderer(CoreRenderer&&) noexcept = default;
CoreRenderer& CoreRenderer::operator=(CoreRenderer&&) noexcept = default;

std::size_t CoreRenderer::size() const { return patterns_->list.size(); }

std::string CoreRenderer::render(std::string_view text) const { return render(text, 0); }

std::string CoreRenderer::render(std::string_view text, int depth) const {
    if (text.empty() || text.size() > kLongestRendered || depth > kDeepest) {
        return std::string(text);
    }
    for (const auto& one : patterns_->list) {
        std::vector<std::string> parts(static_cast<std::size_t>(one.holes));
        std::vector<RE2::Arg> args(parts.size());
        std::vector<const RE2::Arg*> arg_list(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            args[i] = RE2::Arg(&parts[i]);
            arg_list[i] = &args[i];
        }
        if (!RE2::FullMatchN(text, *one.re, arg_list.data(), one.holes)) continue;
        std::string out;
        std::size_t at = 0;
        std::size_t n = 0;
        for (;;) {
            auto hole = one.out.find("{}", at);
            if (hole == std::string::npos) {
                out += one.out.substr(at);
                break;
            }
            out += one.out.substr(at, hole - at);
            if (n < parts.size()) out += render(parts[n], depth + 1);
            ++n;
            at = hole + 2;
        }
        return out;
    }
    return std::string(text);
}

}  // namespace tavelle::console
