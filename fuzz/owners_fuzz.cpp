// `dpm list-owners` and `dumpsys device_policy`: arbitrary text through both owner readers. A
// phone owner read from it has a package made of dotted names and a component that starts with
// that package and a '/'; nothing unknown names an owner; our launcher is named only by a text
// that holds its package.
#include "adb/owners.hpp"
#include "fuzz_check.hpp"

namespace {

void check_owner(const tavelle::adb::PhoneOwner& owner) {
    using fuzz::check;
    check(!owner.package.empty() && !fuzz::has_blank(owner.package));
    check(owner.package.find('/') == std::string::npos);
    check(owner.component.starts_with(owner.package + "/"));
    check(owner.component.size() > owner.package.size() + 1);
    check(!fuzz::has_blank(owner.component));
    check(owner.user >= 0);
}

void check_owners(const tavelle::adb::PhoneOwners& owners, std::string_view text) {
    using fuzz::check;
    constexpr std::string_view kLauncher = "com.quendar.launcher";
    if (!owners.known) {
        check(!owners.device_owner && owners.profile_owners.empty());
        check(!owners.device_owner_is(kLauncher) && !owners.managed_by_other_than(kLauncher));
        return;
    }
    if (owners.device_owner) check_owner(*owners.device_owner);
    for (std::size_t i = 0; i < owners.profile_owners.size(); ++i) {
        check_owner(owners.profile_owners[i]);
        for (std::size_t j = 0; j < i; ++j) {
            check(owners.profile_owners[j].user != owners.profile_owners[i].user);
        }
    }
    if (owners.device_owner_is(kLauncher)) {
        check(text.find(kLauncher) != std::string_view::npos);
        check(!owners.managed_by_other_than(kLauncher) || !owners.profile_owners.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelle::adb;
    const auto text = fuzz::text_of(data, size);
    check_owners(read_list_owners(text), text);
    check_owners(read_device_policy_dump(text), text);
    return 0;
}
