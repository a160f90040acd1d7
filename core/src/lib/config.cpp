#include "lib/config.hpp"

#include <atomic>
#include <cstdio>

#include "lib/files.hpp"
#include "lib/json_strict.hpp"

namespace tavelle {

namespace {

constexpr std::size_t kTokenLength = 20;

bool valid_token(const std::string& token) {
    // Counts bytes, not letters.
    if (token.size() != kTokenLength) return false;
    for (unsigned char c : token) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

void warn_token_once() {
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so just one caller gets past, even when threads race.
    if (warned.exchange(true)) return;
    std::fputs(
        "[config] launcherToken eksik ya da geçersiz (20 ASCII karakter olmalı); başlatıcı "
        "istekleri boş anahtarla gidecek\n",
        stderr);
}

}  // namespace

std::optional<Config> parse_config(std::string_view text, bool* token_ok) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Config config;
    if (auto it = parsed->find("devScreenJump"); it != parsed->end()) {
        if (!it->is_boolean()) return std::nullopt;
        config.dev_screen_jump = it->get<bool>();
    }
    bool ok = false;
    if (auto it = parsed->find("launcherToken"); it != parsed->end() && it->is_string()) {
        auto token = it->get<std::string>();
        if (valid_token(token)) {
            config.launcher_token = std::move(token);
            ok = true;
        }
    }
    // Texts of another type, or far too long to be what they say, count as not set.
    if (auto it = parsed->find("database"); it != parsed->end() && it->is_string() &&
                                            it->get_ref<const std::string&>().size() <= 1024) {
        config.database = it->get<std::string>();
    }
    if (auto it = parsed->find("computerName"); it != parsed->end() && it->is_string() &&
                                                it->get_ref<const std::string&>().size() <= 256) {
        config.computer_name = it->get<std::string>();
    }
    if (token_ok) *token_ok = ok;
    return config;
}

Config read_config(const paths::Layout& layout, bool warn) {
    for (const auto& file : layout.config_files()) {
        if (auto text = read_file(file)) {
            bool token_ok = false;
            if (auto config = parse_config(*text, &token_ok)) {
                if (!token_ok && warn) warn_token_once();
                return *config;
            }
        }
    }
    if (warn) warn_token_once();
    return Config{};
}

}  // namespace tavelle
