#pragma once
// Reading run records back, leniently: a record is evidence, so whatever can be read of it is
// shown. A line cut by a crash, or one that is not a JSON object, is skipped and counted; a file
// that is empty, does not begin with a record's first line, or was written in a newer format is
// skipped whole and named with the reason. Nothing in a record's text can make the reader fail.
//
// A record, as the wizard writes it (one JSON object a line; the kind of line is its first key):
//
//   {"record":1,"wizard":"1.0.0","started":"2026-12-15T19:22:33.123Z","phone":{"serial":"R1",...},"options":{...}}
//   {"event":"account-scan-update","ms":12,"at":"2026-12-15T19:22:33.135Z","payload":{...}}
//   {"fact":"appRestored","ms":9120,"at":"...","package":"com.example.chat","verified":true,...}
//   {"diagnostic":"[restore] com.example.chat: deneme 1/6 -> committed=true, dogrulandi=true","ms":9119,"at":"..."}
//   {"end":"finished","ms":9300,"at":"...","step":"done","lastError":null}

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelle::record {

// What a list of records shows of one run.
struct Summary {
    std::string id;  // the file name without its extension
    std::string started;
    std::string serial;
    std::string model;
    // Who the phone is (record/phone.hpp), made from the serial number, model and device code the
    // first line names. Empty for a record of an older wizard, which named none of them, and for a
    // phone that did not say who it is: such a record belongs to no phone a lookup names.
    std::string identity;
    std::string customer;
    std::string support_number;
    // "finished", "cancelled", "replaced", "closed", "timedOut", "makerRefused", "lost" (the
    // phone went away for over a minute; a record of an older wizard says "cancelled" there), or
    // "interrupted" when the record stops without saying how the run ended (the wizard died).
    std::string outcome = "interrupted";
    std::string step;
    std::string last_error;
    // Apps put back on the phone and confirmed there; selected apps missing at the end.
    std::vector<std::string> restored;
    std::vector<std::string> missing;
    // The apps to sign in to again, each with its accounts, as provisioning-done listed them.
    std::vector<std::pair<std::string, std::vector<std::string>>> sign_in;
    // The run showed a result (provisioning-done), the last of which says what follows.
    bool has_result = false;
    // The run stopped because its phone was gone for a minute (a "connectionGone" fact).
    bool phone_lost = false;
    // Whether the phone was read back as locked down; nullopt for a result of a wizard that did
    // not read it back. A lockdown that cannot be read counts as not complete.
    std::optional<bool> lockdown_complete;
    // The pieces it lacked, and (code, what to do) for each.
    std::vector<std::string> lockdown_missing;
    std::vector<std::pair<std::string, std::string>> lockdown_advice;
    // The phone's apps as its list named them when the run started: (package, label).
    // Empty for a record written before labels were kept.
    std::vector<std::pair<std::string, std::string>> app_labels;
};

// Where a run was when it stopped, by its last event (one the record keeps) and the phase that
// event named: "phoneCheck", "accounts", "operatorPause" (waiting for "Devam Et"),
// "deviceOwner", "reboot", "restore" or "done". A run that sent none is at "launcher".
std::string run_step(std::string_view event, std::string_view phase);

// An app's name as a person reads it: its label from `labels`, else the package as it is.
std::string app_label(const std::vector<std::pair<std::string, std::string>>& labels,
                      std::string_view package);

struct ReadRecord {
    // False when the whole file is skipped; `problem` says why.
    bool readable = false;
    std::string problem;
    Summary summary;
    // The stored lines that are whole JSON objects, first line included, as they were written
    // (only when asked for).
    std::vector<std::string> lines;
    // Lines skipped as cut or broken.
    std::size_t skipped_lines = 0;
};

// `all_lines` false reads only what a summary needs, which is what keeps a list of hundreds of
// records quick; true checks and keeps every line.
ReadRecord read_record(std::string_view id, std::string_view text, bool all_lines);

struct Skipped {
    std::string file;
    std::string reason;
};

struct Listing {
    std::vector<Summary> records;  // newest first
    std::vector<Skipped> skipped;
};

// Every record in `folder`. A missing folder is an empty list.
Listing list_records(const std::filesystem::path& folder);

// One record by its id, which must name a record file in `folder` (nothing outside it).
ReadRecord find_record(const std::filesystem::path& folder, std::string_view id, bool all_lines);

// Whose sheet is asked for: the phone by its identity (never its adb serial, which a Wi-Fi address
// or a shared serial number gives to other phones too) and the customer the asker shows.
struct SheetOwner {
    std::string identity;
    std::string customer;
    std::string support_number;
};

// What the handover sheet of a phone's newest run with a result shows: the customer's name, the
// support number, the phone's model, the start time, the lock options' two day counts, the lists
// of its last `provisioning-done`, its lockdown ({"complete", "missing", "advice"}, null for a
// wizard that did not read the phone back), and the apps' labels ({package: label}). Only a run
// of that identity, for that customer name and support number, counts; null when there is none on
// record (always for an empty identity).
nlohmann::ordered_json last_sheet(const std::filesystem::path& folder, const SheetOwner& owner);
// The same sheet from one record read whole (`all_lines`); null when it is not readable.
nlohmann::ordered_json sheet_of(const ReadRecord& read);

}  // namespace tavelle::record
