#pragma once
// The accounts the wizard signed the person out of, per app, for the whole life of the program.
// The clearance writes a name the moment it acts on its account (the app's data cleared, or the
// app backed up and removed), so the names survive a provisioning run that is cancelled before
// its end and can still become re-login notes. Safe to use from any thread.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavelle::accounts {

class AccountNameRecord {
  public:
    // Adds `name` to the package's names unless it is there already.
    void add(std::string_view package, std::string_view name);
    // The package's names in the order they were first added; empty when none.
    std::vector<std::string> names(std::string_view package) const;
    // Every package with its names.
    std::map<std::string, std::vector<std::string>> snapshot() const;
    // Drops the package, e.g. once its note has been shown.
    void forget(std::string_view package);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>, std::less<>> names_;
};

}  // namespace tavelle::accounts
