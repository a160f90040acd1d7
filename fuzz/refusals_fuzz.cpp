// libFuzzer target for the reader of makers' refusals: arbitrary bytes as a phone's answer to
// each command the setup sends, and as the properties that name its maker. Besides the
// sanitizers' checks it traps when a result breaks what callers rely on: an install answer with
// a "Success" line names no refusal, a refusal names only what its command can meet, every
// refusal and maker has a name and a sentence, and the maker reader tolerates any value.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "adb/refusals.hpp"
#include "fuzz_check.hpp"

namespace {

using tavelle::adb::Refusal;
using tavelle::adb::RefusedCommand;

bool possible(RefusedCommand command, Refusal refusal) {
    switch (command) {
        case RefusedCommand::Install:
            return refusal == Refusal::InstallBlocked;
        case RefusedCommand::Setting:
        case RefusedCommand::Grant:
            return refusal == Refusal::ShellPermissionsBlocked;
        case RefusedCommand::Clear:
            return refusal == Refusal::ClearBlocked;
        case RefusedCommand::DeviceOwner:
            return refusal == Refusal::ShellPermissionsBlocked || refusal == Refusal::ExtraUsers ||
                   refusal == Refusal::OtherOwner || refusal == Refusal::ProfileOwner ||
                   refusal == Refusal::MakerRefusesOwner;
    }
    return false;
}

bool has_success_line(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (line == "Success") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output = fuzz::text_of(data, size);
    for (auto command : {RefusedCommand::Install, RefusedCommand::Setting, RefusedCommand::Grant,
                         RefusedCommand::Clear, RefusedCommand::DeviceOwner}) {
        const auto refusal = tavelle::adb::read_refusal(command, output);
        if (!refusal) continue;
        fuzz::check(possible(command, *refusal));
        fuzz::check(command != RefusedCommand::Install || !has_success_line(output));
        fuzz::check(tavelle::adb::refusal_code_name(*refusal) != "unknown");
        for (int m = 0; m <= static_cast<int>(tavelle::adb::Maker::Other); ++m) {
            fuzz::check(
                !tavelle::adb::refusal_sentence(*refusal, static_cast<tavelle::adb::Maker>(m))
                     .empty());
        }
    }
    // The first half of the input as one property's value, the second as another's.
    std::map<std::string, std::string, std::less<>> properties;
    const auto& names = tavelle::adb::maker_properties();
    const std::size_t half = output.size() / 2;
    properties[std::string(names[size % names.size()])] = std::string(output.substr(0, half));
    properties[std::string(names[(size / 2) % names.size()])] = std::string(output.substr(half));
    const auto maker = tavelle::adb::maker_from_properties(properties);
    fuzz::check(!tavelle::adb::maker_name(maker).empty());
    fuzz::check(tavelle::adb::install_refusal_on(maker, output) == Refusal::InstallBlocked ||
                maker == tavelle::adb::Maker::Xiaomi);
    return 0;
}
