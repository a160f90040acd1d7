// The configuration file (config.json): arbitrary text. A configuration it accepts has a token
// that is empty or 20 printable ASCII characters, says whether the token was fine, and reads back
// the same when written out again.
#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "lib/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    bool token_ok = true;
    auto config = tavelle::parse_config(fuzz::text_of(data, size), &token_ok);
    if (!config) return 0;
    const auto& token = config->launcher_token;
    check(token.empty() || token.size() == 20);
    for (unsigned char c : token) check(c >= 0x20 && c <= 0x7E);
    check(token_ok == !token.empty());
    nlohmann::json again = {{"devScreenJump", config->dev_screen_jump}};
    if (!token.empty()) again["launcherToken"] = token;
    bool again_ok = false;
    auto reread = tavelle::parse_config(again.dump(), &again_ok);
    check(reread && reread->dev_screen_jump == config->dev_screen_jump &&
          reread->launcher_token == token && again_ok == token_ok);
    return 0;
}
