#pragma once
// Runs that never showed their result, read back from their records. A run cut off (the window
// closed mid-way, the wizard crashed or was killed) leaves a phone with apps whose data it cleared
// or which it took away, and accounts the operator removed by hand: the person has to sign in to
// them again, and nobody was told. The next start says so (`cut_off_runs`), and the phone's next
// run lists them on its result and its sheet (`unshown_sign_ins`).
//
// A record says what its run did in lines such as
//   {"fact":"appCleared","ms":4100,"at":"...","package":"com.whatsapp","account":"ali","ok":true,"accounts":["ali"]}
//   {"fact":"appRemoved","ms":5200,"at":"...","package":"com.example.chat","account":"ali@chat","ok":true,"accounts":["ali@chat"]}
//   {"fact":"appRestored","ms":9120,"at":"...","package":"com.example.chat","verified":true,"accounts":["ali@chat"]}
//   {"fact":"accountsRemovedByHand","ms":7000,"at":"...","accounts":["ayse@gmail.com"]}
// (records of older wizards name one `account` only). A record is evidence: a line of another
// shape, a field of the wrong type or a cut line is passed over, never a reason to fail.
//
// Which runs were cut off: those whose record ends without saying how (`interrupted`: the wizard
// died) or ends `closed` (the wizard was closed during the run), that showed no result and did
// not stop because their phone was gone for a minute (the operator saw that stop). Only the newest
// record of each phone counts: a later run on the phone has taken over. A notice the operator has
// dismissed is kept as an empty file beside the record ("<id>.dismissed"), so it is not shown
// again, by this wizard or another one of this computer.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "record/reader.hpp"

namespace tavelle::record {

inline constexpr std::string_view kDismissedExtension = ".dismissed";
// How far back the next run looks for runs of its phone that never showed their result.
inline constexpr std::size_t kMostUnshownRuns = 20;
// What one record may name at most: apps, and accounts per app or removed by hand.
inline constexpr std::size_t kMostApps = 256;
inline constexpr std::size_t kMostAccounts = 256;

// An app whose person has to sign in to it again.
struct SignInApp {
    std::string package;
    // The accounts, in the order the run named them, each once.
    std::vector<std::string> accounts;
    // The run took the app away (its copy and the names stay on the phone until a run puts it
    // back); otherwise it cleared the app's data.
    bool removed = false;
    // A removed app the run put back and saw installed.
    bool back = false;
    bool operator==(const SignInApp&) const = default;
};

struct SignIns {
    std::vector<SignInApp> apps;  // in the order the runs acted on them
    std::vector<std::string> by_hand;  // accounts the operator removed by hand, each once
    bool empty() const { return apps.empty() && by_hand.empty(); }
    bool operator==(const SignIns&) const = default;
};

// What the run of one record (read with all its lines) left to sign in to again.
SignIns sign_ins_of(const ReadRecord& whole);
// Adds `more` to `into`: an app already there gains the accounts it lacked.
void merge(SignIns& into, const SignIns& more);

// Whether the run of a summary was cut off (above).
bool was_cut_off(const Summary& summary);

struct CutOffRun {
    // Its `step` says where the run was when it was cut off (record/recorder.hpp's run_step).
    Summary summary;
    // The wall time of its last line (as the record writes it), empty when it has none.
    std::string last_seen;
    SignIns left;
};

// The newest record of each phone (by identity; by adb serial for a record that names none) whose
// run was cut off and whose notice was not dismissed, newest first, at most `most`.
std::vector<CutOffRun> cut_off_runs(const std::filesystem::path& folder, std::size_t most = 5);

// {"id", "started", "lastSeen", "serial", "model", "customerName", "serverDeviceNumber",
//  "outcome": "interrupted" | "closed", "step",
//  "apps": [{"pkg", "name", "accounts": [text], "removed": bool, "back": bool}],
//  "signInAgain": [text]}; `name` is the app's label as the phone's list gave it, else its package.
nlohmann::ordered_json cut_off_json(const CutOffRun& run);

// Keeps the notice of record `id` from showing again; false when `id` names no record of
// `folder` or the mark cannot be made.
bool dismiss_cut_off(const std::filesystem::path& folder, std::string_view id);

// What the phone's runs for this customer that never showed their result left to sign in to
// again: the newest records of `owner.identity`, newest first, back to the newest that showed a
// result or belongs to another customer (at most kMostUnshownRuns). Nothing for an empty identity.
SignIns unshown_sign_ins(const std::filesystem::path& folder, const SheetOwner& owner);

}  // namespace tavelle::record
