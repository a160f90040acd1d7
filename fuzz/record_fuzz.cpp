// Feeds arbitrary text to the run record reader, both the quick summary read and the full one,
// and checks that what it keeps is what a record can hold; and to the reader of what a run cut off
// left to sign in to again, which names only what a record may name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "record/cut_off.hpp"
#include "record/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto quick = tavelle::record::read_record("fuzz", text, false);
    auto full = tavelle::record::read_record("fuzz", text, true);
    if (quick.readable != full.readable) __builtin_trap();
    if (full.readable) {
        if (full.lines.empty() || !quick.lines.empty()) __builtin_trap();
        if (quick.summary.outcome != full.summary.outcome) __builtin_trap();
        if (quick.summary.restored != full.summary.restored) __builtin_trap();
        if (quick.summary.app_labels != full.summary.app_labels) __builtin_trap();
        if (quick.summary.sign_in != full.summary.sign_in) __builtin_trap();
        if (quick.summary.phone_lost != full.summary.phone_lost) __builtin_trap();
        if (tavelle::record::was_cut_off(quick.summary) !=
            tavelle::record::was_cut_off(full.summary)) {
            __builtin_trap();
        }
        const auto left = tavelle::record::sign_ins_of(full);
        if (left.apps.size() > tavelle::record::kMostApps) __builtin_trap();
        if (left.by_hand.size() > tavelle::record::kMostAccounts) __builtin_trap();
        for (const auto& app : left.apps) {
            if (app.package.empty() || app.accounts.size() > tavelle::record::kMostAccounts) {
                __builtin_trap();
            }
            if (app.back && !app.removed) __builtin_trap();
            for (const auto& name : app.accounts) {
                if (name.empty()) __builtin_trap();
            }
        }
        // Whatever it names can be sent to the page.
        (void)tavelle::record::cut_off_json({full.summary, "", left})
            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        for (const auto& [package, label] : full.summary.app_labels) {
            if (package.empty() || label.empty()) __builtin_trap();
        }
        for (const auto& line : full.lines) {
            if (line.empty() || line.find('\n') != std::string::npos) __builtin_trap();
        }
    } else if (full.problem.empty()) {
        __builtin_trap();
    }
    return 0;
}
