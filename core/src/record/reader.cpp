/*
 * Reads run records, one JSON object a line, back into summaries and printable sheets. A record's
 * text goes through one line loop that checks the header, then folds the lines that matter into
 * the summary; on request it also keeps the raw lines. Listing a folder uses the short form
 * without lines, while finding one record by id can ask for all of them, which building a sheet
 * needs. Damaged content is tolerated: a bad line is counted, a bad file is reported with its
 * reason, and a field of the wrong type reads as absent.
 */
#include "record/reader.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/json_strict.hpp"
#include "lib/run_events.hpp"
#include "lib/text.hpp"
#include "record/format.hpp"
#include "record/phone.hpp"

namespace tavelle::record {

namespace {

using nlohmann::json;
namespace ev = run_events;

// A missing key, a value that is not text and a parent that is not an object all give the empty
// string, so callers test for emptiness alone.
std::string text_at(const json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// Gives a shared null instead of failing, so lookups can be chained through absent parents. The
// reference otherwise points into `object`, which must outlive it.
const json& member(const json& object, std::string_view key) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    auto found = object.find(key);
    return found == object.end() ? kNull : *found;
}

std::vector<std::string> texts_at(const json& object, std::string_view key) {
    std::vector<std::string> out;
    const auto& list = member(object, key);
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// {"com.whatsapp": "WhatsApp", ...}; entries that are not text, or empty, are left out.
std::vector<std::pair<std::string, std::string>> labels_at(const json& object,
                                                           std::string_view key) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto& labels = member(object, key);
    if (!labels.is_object()) return out;
    for (const auto& [package, label] : labels.items()) {
        if (label.is_string() && !package.empty() && !label.get_ref<const std::string&>().empty())
            out.emplace_back(package, label.get<std::string>());
    }
    return out;
}

bool parse_object(std::string_view line, json& out) {
    std::string error;
    return parse_json_strict(line, out, error) && out.is_object();
}

// How the recorder begins the line of the run's result: the kind of line is its first key.
const std::string& done_line_start() {
    // The closing quote is part of the prefix, so an event whose name merely begins with this one
    // does not match. The match is on exact text: a space after the brace or the colon would
    // defeat it.
    static const std::string start = R"({"event":")" + std::string(ev::done::kName) + '"';
    return start;
}

bool is_done_line(std::string_view line) {
    return line.starts_with(done_line_start());
}

// The lines a summary is made of open with one of these.
bool matters_for_summary(std::string_view line) {
    // Tested on the raw text before any parsing, so that a summary read can pass over the other
    // lines cheaply: one starting {"fact":"appCleared" is never parsed there.
    return line.starts_with(R"({"end":)") || line.starts_with(R"({"fact":"appRestored")") ||
           line.starts_with(R"({"fact":"connectionGone")") || is_done_line(line);
}

// {"complete": bool, "missing": [code], "advice": [{"code", "message"}]}; anything else there
// (not an object, no boolean `complete`) is a lockdown that cannot be read: not complete.
void take_lockdown(const json& payload, Summary& summary) {
    // Emptied first, so that a second result line in the record replaces the lists of the first
    // instead of adding to them.
    summary.lockdown_missing.clear();
    summary.lockdown_advice.clear();
    const auto& lockdown = member(payload, ev::done::kLockdown);
    if (lockdown.is_null()) {
        // No value means the result named no lockdown, which is different from false, a lockdown
        // that is incomplete or unreadable. lockdown_of turns only the former into null.
        summary.lockdown_complete.reset();
        return;
    }
    const auto& complete = member(lockdown, ev::lockdown::kComplete);
    summary.lockdown_complete = complete.is_boolean() && complete.get<bool>();
    summary.lockdown_missing = texts_at(lockdown, ev::lockdown::kMissing);
    const auto& advice = member(lockdown, ev::lockdown::kAdvice);
    if (!advice.is_array()) return;
    for (const auto& item : advice) {
        auto code = text_at(item, ev::lockdown::kCode);
        // An advice without a code is dropped; one without a message is kept with an empty text.
        if (!code.empty()) summary.lockdown_advice.emplace_back(code, text_at(item, ev::lockdown::kMessage));
    }
}

// The lockdown as the sheet shows it, from what the summary read; null when there was none.
nlohmann::ordered_json lockdown_of(const Summary& summary) {
    if (!summary.lockdown_complete) return nullptr;
    nlohmann::ordered_json out;
    out[ev::lockdown::kComplete] = *summary.lockdown_complete;
    out[ev::lockdown::kMissing] = summary.lockdown_missing;
    auto advice = nlohmann::ordered_json::array();
    for (const auto& [code, message] : summary.lockdown_advice) {
        nlohmann::ordered_json item;
        item[ev::lockdown::kCode] = code;
        item[ev::lockdown::kMessage] = message;
        advice.push_back(std::move(item));
    }
    out[ev::lockdown::kAdvice] = std::move(advice);
    return out;
}

// Called for the matching lines in file order, so the order decides: a later end or result line
// overwrites an earlier one, while restored packages add up and phone_lost, once set, stays set.
void take_into_summary(const json& line, Summary& summary) {
    if (line.contains("end")) {
        summary.outcome = text_at(line, "end");
        // An end line whose value is empty or not text counts as a run that never said how it
        // ended.
        if (summary.outcome.empty()) summary.outcome = "interrupted";
        summary.step = text_at(line, "step");
        summary.last_error = text_at(line, "lastError");
    } else if (text_at(line, "fact") == "connectionGone") {
        summary.phone_lost = true;
    } else if (text_at(line, "fact") == "appRestored") {
        const auto& verified = member(line, "verified");
        auto package = text_at(line, "package");
        // A restore that was not confirmed, or that names no package, leaves no trace in the
        // summary.
        if (verified.is_boolean() && verified.get<bool>() && !package.empty()) {
            summary.restored.push_back(std::move(package));
        }
    } else if (text_at(line, "event") == ev::done::kName) {
        const auto& payload = member(line, "payload");
        // Set before the payload is looked at: a result line with a damaged payload still counts
        // as a result shown, only with empty lists.
        summary.has_result = true;
        take_lockdown(payload, summary);
        summary.missing = texts_at(payload, ev::done::kMissingPackages);
        summary.sign_in.clear();
        if (const auto& notes = member(payload, ev::done::kRestoreNotes); notes.is_array()) {
            for (const auto& note : notes) {
                auto package = text_at(note, ev::done::kAppName);
                if (!package.empty()) {
                    // A note without accounts is still kept, with an empty list, since the app
                    // itself has to be named.
                    summary.sign_in.emplace_back(package, texts_at(note, ev::done::kAccounts));
                }
            }
        }
    }
}

}  // namespace

// The phase matters for account scans alone. Whatever event is not listed falls through to "done",
// so a new kind of event needs its own case here, or a caller that filters it out first, as
// step_at_end does with the install question.
std::string run_step(std::string_view event, std::string_view phase) {
    if (event == ev::account_scan::kName) {
        return phase == ev::account_scan::kReady ? "operatorPause" : "accounts";
    }
    if (event == ev::owner_step::kName || event == ev::owner_error::kName) return "deviceOwner";
    if (event == ev::reboot::kName) return "reboot";
    if (event == ev::restore_step::kName) return "restore";
    if (event == ev::phone_check::kName) return "phoneCheck";
    return "done";
}

std::string app_label(const std::vector<std::pair<std::string, std::string>>& labels,
                      std::string_view package) {
    // The first match wins, and a package without a label is shown under its own name.
    for (const auto& [known, label] : labels) {
        if (known == package) return label;
    }
    return std::string(package);
}

// Every early return leaves `problem` set and `readable` untouched. Only the header can make a
// record unreadable; damaged lines after it are counted and passed over, so a record cut off in
// the middle of its last line still yields its summary.
ReadRecord read_record(std::string_view id, std::string_view text, bool all_lines) {
    ReadRecord out;
    out.summary.id = std::string(id);
    bool header_seen = false;
    for (auto line : split_lines(text)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        if (!header_seen) {
            json header;
            // The header is the first line that is not empty, and its "record" number is both the
            // mark of a run record and its format version.
            if (!parse_object(line, header) || !member(header, "record").is_number_integer()) {
                out.problem = "not a run record (its first line is not one)";
                return out;
            }
            auto version = member(header, "record").get<std::int64_t>();
            if (version > kFormatVersion || version < 1) {
                out.problem = "written in format " + std::to_string(version) +
                              ", which this wizard does not know";
                return out;
            }
            header_seen = true;
            const auto& phone = member(header, "phone");
            const auto& options = member(header, "options");
            out.summary.started = text_at(header, "started");
            out.summary.serial = text_at(phone, "serial");
            out.summary.model = text_at(phone, "model");
            // Made anew from its parts rather than taken from "identity", which older wizards
            // wrote in another form (the serial number alone, or "model|device").
            out.summary.identity = phone_identity(text_at(phone, "serialNumber"),
                                                  out.summary.model, text_at(phone, "device"));
            out.summary.customer = text_at(options, "customerName");
            out.summary.support_number = text_at(options, "serverDeviceNumber");
            out.summary.app_labels = labels_at(header, "appLabels");
            // The header is kept as lines[0]; sign_ins_of starts after it and sheet_of reads its
            // options from there.
            if (all_lines) out.lines.emplace_back(line);
            continue;
        }
        const bool for_summary = matters_for_summary(line);
        // This comes before the parse, so skipped_lines depends on the kind of read: a summary
        // read counts only damaged lines that would have mattered, a full read counts each damaged
        // line.
        if (!all_lines && !for_summary) continue;
        json parsed;
        if (!parse_object(line, parsed)) {
            ++out.skipped_lines;
            continue;
        }
        // Both reads take the summary from the same lines: those whose first key says what they
        // are, never a line that merely carries such a key further on.
        if (for_summary) take_into_summary(parsed, out.summary);
        // The text is kept as it stood, not the parsed value, and only after it parsed; users of
        // `lines` parse it again.
        if (all_lines) out.lines.emplace_back(line);
    }
    if (!header_seen) {
        out.problem = "empty";
        return out;
    }
    out.readable = true;
    return out;
}

namespace {

// An empty file is read successfully as empty text, so read_record reports it as "empty" rather
// than as a file that cannot be read.
bool read_whole(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = std::move(buffer).str();
    return !in.bad();
}

}  // namespace

Listing list_records(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    Listing listing;
    std::error_code ec;
    std::vector<fs::path> files;
    // Errors end the loop without being reported: a folder that does not exist gives an empty
    // listing, and a failure midway keeps the files found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // The extension test also keeps out the dismissal marks that lie beside the records.
        if (it->path().extension() == kRecordExtension) files.push_back(it->path());
    }
    // Names begin with the start time: newest first is the name order reversed.
    std::sort(files.begin(), files.end(), std::greater<>());
    std::string text;
    for (const auto& path : files) {
        auto name = path.filename().string();
        if (!read_whole(path, text)) {
            // One bad file never hides the others: it goes to `skipped` with its reason and the
            // listing goes on.
            listing.skipped.push_back({name, "cannot be read"});
            continue;
        }
        // The stem becomes the id, and find_record adds the extension again: "a.jsonl" is listed
        // as "a" and found by "a".
        auto read = read_record(path.stem().string(), text, false);
        if (!read.readable) {
            listing.skipped.push_back({name, read.problem});
            continue;
        }
        listing.records.push_back(std::move(read.summary));
    }
    return listing;
}

ReadRecord find_record(const std::filesystem::path& folder, std::string_view id, bool all_lines) {
    ReadRecord out;
    out.summary.id = std::string(id);
    // An id is a file name in the folder and nothing else: no separators, no "..".
    if (id.empty() || id.find('/') != std::string_view::npos || id.front() == '.' ||
        id.find('\0') != std::string_view::npos) {
        out.problem = "no such record";
        return out;
    }
    std::string text;
    auto path = folder / (std::string(id) + std::string(kRecordExtension));
    std::error_code ec;
    // A folder of that name, a missing file and a failed read all get the same answer, with
    // `readable` left unset.
    if (!std::filesystem::is_regular_file(path, ec) || !read_whole(path, text)) {
        out.problem = "no such record";
        return out;
    }
    return read_record(id, text, all_lines);
}

nlohmann::ordered_json sheet_of(const ReadRecord& read) {
    // Needs a record read with all_lines; a summary read has no lines and gives null here, like an
    // unreadable record.
    if (!read.readable || read.lines.empty()) return nullptr;
    const auto& summary = read.summary;
    json header;
    json done;
    std::string error;
    (void)parse_json_strict(read.lines.front(), header, error);
    // Runs through to the end, so the last result line wins, as it does in the summary. Without
    // one, `done` stays null and the lists below come out empty.
    for (const auto& line : read.lines) {
        if (is_done_line(line)) {
            (void)parse_json_strict(line, done, error);
        }
    }
    const auto& options = member(header, "options");
    const auto& payload = member(done, "payload");
    nlohmann::ordered_json sheet;
    sheet["customerName"] = summary.customer;
    sheet["serverDeviceNumber"] = summary.support_number;
    sheet["phoneModel"] = summary.model;
    sheet["started"] = summary.started;
    const auto& notice = member(options, "releaseNoticeDays");
    const auto& release = member(options, "autoReleaseDays");
    // Only whole numbers are passed on; a missing day count, or one written as text, becomes null.
    sheet["releaseNoticeDays"] = notice.is_number_integer() ? notice : json(nullptr);
    sheet["autoReleaseDays"] = release.is_number_integer() ? release : json(nullptr);
    auto notes = nlohmann::ordered_json::array();
    const auto& restore_notes = member(payload, ev::done::kRestoreNotes);
    if (restore_notes.is_array()) {
        for (const auto& note : restore_notes) {
            nlohmann::ordered_json item;
            item[ev::done::kAppName] = text_at(note, ev::done::kAppName);
            item[ev::done::kAccounts] = texts_at(note, ev::done::kAccounts);
            notes.push_back(std::move(item));
        }
    }
    sheet[ev::done::kRestoreNotes] = std::move(notes);
    sheet[ev::done::kMissingPackages] = texts_at(payload, ev::done::kMissingPackages);
    // Read from the payload itself, because take_into_summary does not keep this list.
    sheet[ev::done::kSignInAgain] = texts_at(payload, ev::done::kSignInAgain);
    sheet[ev::done::kLockdown] = lockdown_of(summary);
    auto labels = nlohmann::ordered_json::object();
    for (const auto& [package, label] : summary.app_labels) labels[package] = label;
    sheet["appLabels"] = std::move(labels);
    return sheet;
}

nlohmann::ordered_json last_sheet(const std::filesystem::path& folder, const SheetOwner& owner) {
    // Phones that do not say who they are all share the empty identity, so comparing it would hand
    // one phone another's sheet.
    if (owner.identity.empty()) return nullptr;
    for (const auto& summary : list_records(folder).records) {
        // A run that showed a result, locked down or not: a phone that is not is printed saying
        // so, never passed over for an older sheet that says it is.
        if (summary.identity != owner.identity || summary.customer != owner.customer ||
            summary.support_number != owner.support_number ||
            (!summary.has_result && summary.outcome != "finished")) {
            continue;
        }
        // The listing carries summaries only, so the match is read again with its lines. If the
        // file has gone or become unreadable in between, the search goes on to the next older
        // match.
        auto read = find_record(folder, summary.id, true);
        if (!read.readable) continue;
        return sheet_of(read);
    }
    return nullptr;
}

}  // namespace tavelle::record
