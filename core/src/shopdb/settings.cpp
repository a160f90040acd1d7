/*
 * Turns the configured database string and computer name into Settings, or into a reason for
 * refusing them. check_settings() has libpq parse the string without connecting, then settles the
 * computer's name: the configured one, else the host's, else "computer". With no database
 * configured, the result holds neither settings nor a refusal.
 */
#include "shopdb/settings.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <memory>

#include "lib/core_texts.hpp"

namespace tavelle::shopdb {

namespace {

constexpr std::size_t kComputerNameMax = 64;

// Whether libpq reads `conninfo` (key=value words or a URI) and it names no password.
enum class Conninfo { Usable, Password, Malformed };

Conninfo inspect(const std::string& conninfo) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
        PQconninfoParse(conninfo.c_str(), &error), PQconninfoFree);
    if (error) PQfreemem(error);
    if (!options) return Conninfo::Malformed;
    for (auto* option = options.get(); option->keyword; ++option) {
        // libpq lists every keyword it knows, so finding the word says nothing; only a value that
        // is not empty counts.
        if (std::string_view(option->keyword) == "password" && option->val && *option->val) {
            return Conninfo::Password;
        }
    }
    return Conninfo::Usable;
}

}  // namespace

std::string host_name() {
    char name[256] = {};
    // The zeroed buffer's last byte is held back, so a name cut to fit still ends in a null.
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "computer";
    return name;
}

std::string computer_name(std::string_view wanted) {
    std::string out;
    for (unsigned char c : wanted) {
        if (c < 0x20 || c == 0x7F) continue;
        out.push_back(static_cast<char>(c));
    }
    // Cut at a character's start, never inside one.
    if (out.size() > kComputerNameMax) {
        // With 63 ASCII letters and a two-byte character, byte 64 is the character's second half,
        // so the cut moves back to 63 and the whole character goes.
        std::size_t cut = kComputerNameMax;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    // This recurses at most once, because host_name() does not return an empty text.
    if (out.empty()) return wanted.empty() ? computer_name(host_name()) : "computer";
    return out;
}

SettingsCheck check_settings(const Config& config) {
    SettingsCheck check;
    if (config.database.empty()) return check;
    switch (inspect(config.database)) {
        case Conninfo::Password:
            check.refusal = std::string(texts::kShopDbPassword);
            return check;
        case Conninfo::Malformed:
            check.refusal = std::string(texts::kShopDbMalformed);
            return check;
        case Conninfo::Usable:
            break;
    }
    check.settings = Settings{.conninfo = config.database,
                              .computer = computer_name(config.computer_name)};
    return check;
}

}  // namespace tavelle::shopdb
