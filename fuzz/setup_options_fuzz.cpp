// The options file of `tavelle-cli setup`: arbitrary text. Options it takes are an object with
// every field of its type and no phone of their own, and the same options written out are taken
// again unchanged; a refusal says why.
#include "console/setup_options.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    using tavelle::console::parse_setup_options;
    auto options = parse_setup_options(fuzz::text_of(data, size));
    if (!options) {
        check(!options.error().empty());
        return 0;
    }
    check(options->is_object() && !options->contains("deviceId"));
    check(options->at("selectedPackages").is_array());
    for (const auto& package : options->at("selectedPackages")) check(package.is_string());
    check(options->at("customerName").is_string() && options->at("uiMode").is_string());
    check(options->at("serverDeviceNumber").is_string() && options->at("keepRecents").is_boolean());
    check(options->at("releaseNoticeDays").is_number_integer());
    check(options->at("autoReleaseDays").is_number_integer());
    auto again = parse_setup_options(options->dump());
    check(again && *again == *options);
    return 0;
}
