/*
 * Guards one map of package to account names with a mutex that each method holds throughout;
 * readers get copies, so nothing they keep refers to the map after the lock is released.
 */
#include "accounts/name_record.hpp"

#include <algorithm>

namespace tavelle::accounts {

void AccountNameRecord::add(std::string_view package, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = names_.find(package);
    // The transparent comparator lets find take the view, so a key string is built only for a new
    // package.
    if (it == names_.end())
        it = names_.emplace(std::string(package), std::vector<std::string>()).first;
    auto& list = it->second;
    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

std::vector<std::string> AccountNameRecord::names(std::string_view package) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(package);
    return it == names_.end() ? std::vector<std::string>() : it->second;
}

std::map<std::string, std::vector<std::string>> AccountNameRecord::snapshot() const {
    std::lock_guard lock(mutex_);
    // Copied by range because the returned map has a different comparator type.
    return {names_.begin(), names_.end()};
}

void AccountNameRecord::forget(std::string_view package) {
    std::lock_guard lock(mutex_);
    if (auto it = names_.find(package); it != names_.end()) names_.erase(it);
}

}  // namespace tavelle::accounts
