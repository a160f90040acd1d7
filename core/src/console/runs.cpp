#include "console/runs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "console/columns.hpp"
#include "console/console_texts.hpp"
#include "lib/json_strict.hpp"
#include "lib/text.hpp"
#include "record/reader.hpp"
#include "shopdb/store.hpp"

namespace tavelle {

namespace {

constexpr std::string_view kUsage =
    "usage: tavelle-cli runs [--local] [--json | --csv]\n"
    "       tavelle-cli runs [--local] show ID [--json]\n";

using console::Language;
using console::say;

std::string phone_of(const record::Summary& s) {
    if (s.model.empty()) return s.serial;
    return fmt::format("{} ({})", s.model, s.serial);
}

// "2026-12-15T19:22:33.123Z" -> "2026-12-15 19:22:33"
std::string short_time(const std::string& at) {
    // Shorter text is no full timestamp and is shown as it is; setting position 10 below needs at
    // least 11 characters.
    if (at.size() < 19) return at;
    auto out = at.substr(0, 19);
    out[10] = ' ';
    return out;
}

// One row of the list as text, before it is laid out.
struct ListRow {
    std::string id;
    std::string computer;  // the shop's list only
    std::string started;   // as the record gives it
    std::string serial;
    std::string model;
    std::string customer;
    std::string outcome;  // as a person reads it
    std::size_t restored = 0;
    std::size_t missing = 0;
};

// The list as a table of `width` columns at most. Each row's texts are escaped first, so that
// their widths are the widths shown. When the table is wider, its least useful parts give way,
// one after the other, until it fits: the start's seconds, the serial after the model (the id
// ends with it), the start's year (the id begins with it), then the customer, the phone and the
// computer are cut (with "…") to a least width, and last the start goes. The id, which `runs
// show` takes, and the outcome are never cut.
std::string runs_table(const std::vector<ListRow>& rows, bool with_computer, std::size_t width,
                       Language language) {
    enum Col { Id, Computer, Started, Phone, Customer, Outcome, Restored, Missing, Count };
    const std::string headers[Count] = {
        std::string(in(language, console::kColumnId)),
        std::string(in(language, console::kColumnComputer)),
        std::string(in(language, console::kColumnStarted)),
        std::string(in(language, console::kColumnPhone)),
        std::string(in(language, console::kColumnCustomer)),
        std::string(in(language, console::kColumnOutcome)),
        std::string(in(language, console::kColumnRestored)),
        std::string(in(language, console::kColumnMissing))};
    struct Cut {
        Col col;
        std::size_t least;
    };
    // The ways the table gives way, in order: how the start and the phone are written, then
    // the cuts.
    enum Form { Whole, NoSeconds, NoSerial, NoYear, Cuts, NoStart };
    std::vector<std::string> cells[Count];
    std::size_t widths[Count] = {};
    bool shown[Count] = {true, with_computer, true, true, true, true, true, true};
    auto build = [&](Form form) {
        for (auto& column : cells) column.clear();
        for (const auto& row : rows) {
            auto started = short_time(row.started);
            if (form >= NoSeconds && started.size() == 19) started = started.substr(0, 16);
            if (form >= NoYear && started.size() == 16) started = started.substr(5);
            std::string phone = row.model.empty() ? row.serial
                                : form >= NoSerial ? row.model
                                                   : fmt::format("{} ({})", row.model, row.serial);
            const std::string texts[Count] = {row.id,    row.computer,    started,
                                              phone,     row.customer,    row.outcome,
                                              std::to_string(row.restored),
                                              std::to_string(row.missing)};
            // Control characters from a record never reach the terminal as such.
            for (int c = 0; c < Count; ++c) cells[c].push_back(terminal_text(texts[c]));
        }
        for (int c = 0; c < Count; ++c) {
            widths[c] = console::display_width(headers[c]);
            for (const auto& text : cells[c]) widths[c] = std::max(widths[c], console::display_width(text));
        }
    };
    auto total = [&] {
        std::size_t sum = 0;
        std::size_t columns = 0;
        for (int c = 0; c < Count; ++c) {
            if (!shown[c]) continue;
            sum += widths[c];
            ++columns;
        }
        return sum + (columns > 0 ? 2 * (columns - 1) : 0);
    };
    build(Whole);
    for (Form form : {NoSeconds, NoSerial, NoYear}) {
        if (total() <= width) break;
        build(form);
    }
    for (const Cut cut : {Cut{Customer, 12}, Cut{Phone, 10}, Cut{Computer, 8}}) {
        if (total() <= width || !shown[cut.col]) continue;
        if (widths[cut.col] <= cut.least) continue;
        const auto over = total() - width;
        widths[cut.col] = std::max(cut.least, widths[cut.col] - std::min(widths[cut.col], over));
    }
    if (total() > width) shown[Started] = false;

    std::string out;
    auto put_row = [&](auto text_of) {
        std::string line;
        int last = Count - 1;
        while (last > 0 && !shown[last]) --last;
        for (int c = 0; c < Count; ++c) {
            if (!shown[c]) continue;
            line += c == last ? console::fit(text_of(c), widths[c]) : console::pad(text_of(c), widths[c]);
            if (c != last) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    };
    put_row([&](int c) -> const std::string& { return headers[c]; });
    for (std::size_t r = 0; r < rows.size(); ++r) {
        put_row([&](int c) -> const std::string& { return cells[c][r]; });
    }
    return out;
}

// An app as a person reads it in the console: "WhatsApp (com.whatsapp)" when the run knew its
// label, else the package as it is. Every app name the console prints is made here.
std::string app_name(const record::Summary& s, const std::string& package) {
    auto label = record::app_label(s.app_labels, package);
    if (label == package) return package;
    return fmt::format("{} ({})", label, package);
}

std::string app_names(const record::Summary& s, const std::vector<std::string>& packages) {
    std::string out;
    for (const auto& package : packages) {
        if (!out.empty()) out += ", ";
        out += app_name(s, package);
    }
    return out.empty() ? "—" : out;
}

// The outcome as a list shows it: a run whose phone was not locked down is never "finished".
std::string outcome_of(const record::Summary& s) {
    if (s.lockdown_complete == false) return "incomplete";
    return s.outcome;
}

nlohmann::ordered_json lockdown_json(const record::Summary& s) {
    if (!s.lockdown_complete) return nullptr;
    nlohmann::ordered_json j;
    j["complete"] = *s.lockdown_complete;
    j["missing"] = s.lockdown_missing;
    auto advice = nlohmann::ordered_json::array();
    for (const auto& [code, message] : s.lockdown_advice)
        advice.push_back({{"code", code}, {"message", message}});
    j["advice"] = std::move(advice);
    return j;
}

nlohmann::ordered_json summary_json(const record::Summary& s) {
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["started"] = s.started;
    j["serial"] = s.serial;
    j["model"] = s.model;
    j["customer"] = s.customer;
    j["supportNumber"] = s.support_number;
    j["outcome"] = s.outcome;
    j["step"] = s.step;
    j["lastError"] = s.last_error;
    j["restored"] = s.restored;
    j["missing"] = s.missing;
    j["lockdown"] = lockdown_json(s);
    auto labels = nlohmann::ordered_json::object();
    for (const auto& [package, label] : s.app_labels) labels[package] = label;
    j["appLabels"] = std::move(labels);
    return j;
}

std::string dump(const nlohmann::ordered_json& j) {
    // Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

enum class Form { Text, Json, Csv };

void csv_row(std::ostream& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out << ',';
        out << csv_cell(cells[i]);
    }
    out << "\r\n";
}

const std::vector<std::string> kCsvHeader = {"id",       "computer", "started",       "serial",
                                             "model",    "customer", "supportNumber", "outcome",
                                             "restored", "missing"};

int list(const std::filesystem::path& folder, Form form, std::ostream& out, std::ostream& err,
         Language language, std::size_t width) {
    auto listing = record::list_records(folder);
    if (form == Form::Csv) {
        csv_row(out, kCsvHeader);
        for (const auto& s : listing.records) {
            csv_row(out, {s.id, "", s.started, s.serial, s.model, s.customer, s.support_number,
                          s.outcome, std::to_string(s.restored.size()),
                          std::to_string(s.missing.size())});
        }
        for (const auto& s : listing.skipped) {
            err << "skipped " << terminal_text(s.file) << ": " << terminal_text(s.reason) << '\n';
        }
        return 0;
    }
    if (form == Form::Json) {
        nlohmann::ordered_json j;
        j["records"] = nlohmann::ordered_json::array();
        for (const auto& s : listing.records) j["records"].push_back(summary_json(s));
        j["skipped"] = nlohmann::ordered_json::array();
        for (const auto& s : listing.skipped)
            j["skipped"].push_back({{"file", s.file}, {"reason", s.reason}});
        // Records' texts came from phones and the page: terminal_text changes nothing in the JSON
        // but how a string's control characters are escaped.
        out << terminal_text(dump(j)) << '\n';
        return 0;
    }
    std::vector<ListRow> rows;
    for (const auto& s : listing.records) {
        rows.push_back({.id = s.id,
                        .started = s.started,
                        .serial = s.serial,
                        .model = s.model,
                        .customer = s.customer,
                        .outcome = console::outcome_text(language, outcome_of(s)),
                        .restored = s.restored.size(),
                        .missing = s.missing.size()});
    }
    out << runs_table(rows, false, width, language);
    if (listing.records.empty()) {
        out << say(language, console::kNoRecords, terminal_text(folder.string())) << '\n';
    }
    for (const auto& s : listing.skipped) {
        err << "skipped " << terminal_text(s.file) << ": " << terminal_text(s.reason) << '\n';
    }
    return 0;
}

// One stored line as text: its time since the start, its clock time, its kind and the rest.
std::string readable_line(const nlohmann::ordered_json& line) {
    if (!line.is_object() || line.empty()) return dump(line);
    // The first key names the kind of line, which holds because ordered_json keeps the keys in
    // stored order; a plain json would sort them.
    auto first = line.begin();
    auto rest = line;
    rest.erase(first.key());
    std::string offset;
    if (auto ms = rest.find("ms"); ms != rest.end() && ms->is_number()) {
        // 1234 ms becomes "+1.234s".
        offset = fmt::format("+{:.3f}s", ms->get<double>() / 1000.0);
        rest.erase("ms");
    }
    std::string clock;
    if (auto at = rest.find("at"); at != rest.end() && at->is_string()) {
        auto text = at->get<std::string>();
        // Eight characters from position 11 are the clock: "2026-12-15T19:22:33.123Z" gives
        // "19:22:33".
        clock = text.size() >= 19 ? text.substr(11, 8) : text;
        rest.erase("at");
    }
    std::string what = first->is_string() ? first->get<std::string>() : dump(*first);
    // For an event with a payload only the payload is shown; other keys still left are dropped.
    if (first.key() == "event" && rest.contains("payload")) rest = rest["payload"];
    auto tail = rest.empty() ? std::string() : " " + dump(rest);
    if (first.key() == "diagnostic") return fmt::format("{:>10}  {:8}  {}", offset, clock, what);
    return fmt::format("{:>10}  {:8}  {} {}{}", offset, clock, first.key(), what, tail);
}

int show(const record::ReadRecord& read, const std::string& id, bool as_json, std::ostream& out,
         std::ostream& err) {
    if (!read.readable) {
        err << "tavelle-cli: record " << terminal_text(id) << ": " << read.problem << '\n';
        return 1;
    }
    // Everything a record holds came from a phone or the page: each text goes through
    // terminal_text on its way out, and a line break inside one is written as its escape.
    if (as_json) {
        for (const auto& line : read.lines) out << terminal_text(line) << '\n';
    } else {
        const auto& s = read.summary;
        auto header = nlohmann::ordered_json::parse(read.lines.front());
        // A hand-edited first line may give any key any type: what is not a text shows as "?".
        auto text_at = [](const nlohmann::ordered_json& object, const char* key) {
            auto found = object.is_object() ? object.find(key) : object.end();
            return object.is_object() && found != object.end() && found->is_string()
                       ? found->get<std::string>()
                       : std::string();
        };
        const auto options = header.contains("options") ? header["options"] : nlohmann::ordered_json::object();
        out << "Run        " << terminal_text(s.id) << '\n';
        out << "Started    " << terminal_text(s.started) << " (wizard "
            << terminal_text(text_at(header, "wizard").empty() ? "?" : text_at(header, "wizard"))
            << ")\n";
        out << "Phone      " << terminal_text(phone_of(s));
        auto identity = text_at(header.contains("phone") ? header["phone"] : nlohmann::ordered_json(), "identity");
        if (!identity.empty()) out << ", identity " << terminal_text(identity);
        out << '\n';
        out << "Customer   " << terminal_text(s.customer);
        if (!s.support_number.empty()) out << ", support number " << terminal_text(s.support_number);
        out << '\n';
        out << "Options    " << terminal_text(dump(options)) << '\n';
        std::vector<std::string> selected;
        if (auto it = options.find("selectedPackages"); it != options.end() && it->is_array()) {
            for (const auto& p : *it)
                if (p.is_string()) selected.push_back(p.get<std::string>());
        }
        out << "Apps       " << terminal_text(app_names(s, selected)) << '\n';
        out << "Restored   " << terminal_text(app_names(s, s.restored)) << '\n';
        out << "Missing    " << terminal_text(app_names(s, s.missing)) << '\n';
        for (const auto& [package, accounts] : s.sign_in) {
            out << "Sign in    "
                << terminal_text(app_name(s, package) + ": " + fmt::format("{}", fmt::join(accounts, ", ")))
                << '\n';
        }
        // Each piece the phone was read back to lack, with what to do; a line break of a
        // message is written as its escape.
        if (s.lockdown_complete == true) {
            out << "Lockdown   complete\n";
        } else if (s.lockdown_complete == false) {
            out << "Lockdown   NOT complete, missing: "
                << terminal_text(s.lockdown_missing.empty()
                                     ? std::string("(unreadable)")
                                     : fmt::format("{}", fmt::join(s.lockdown_missing, ", ")))
                << '\n';
            for (const auto& [code, message] : s.lockdown_advice) {
                out << "  " << terminal_text(code) << ": " << terminal_text(message) << '\n';
            }
        }
        out << "Outcome    " << terminal_text(s.outcome);
        if (!s.step.empty()) out << " (at " << terminal_text(s.step) << ")";
        if (!s.last_error.empty()) out << ", last error: " << terminal_text(s.last_error);
        out << '\n' << '\n';
        for (std::size_t i = 1; i < read.lines.size(); ++i) {
            out << terminal_text(readable_line(nlohmann::ordered_json::parse(read.lines[i]))) << '\n';
        }
    }
    if (read.skipped_lines > 0) {
        err << "skipped " << read.skipped_lines << " cut or broken line(s) of " << terminal_text(id)
            << '\n';
    }
    return 0;
}


// Every computer's runs from the shop's database, newest first.
int list_shop(shopdb::Store& store, Form form, std::ostream& out, std::ostream& err,
              Language language, std::size_t width) {
    std::size_t skipped = 0;
    auto runs = store.list_runs(&skipped);
    if (!runs) {
        err << "tavelle-cli: the shop's database did not answer: " << terminal_text(runs.error().reason)
            << '\n';
        return 1;
    }
    if (form == Form::Csv) {
        csv_row(out, kCsvHeader);
        for (const auto& r : *runs) {
            csv_row(out, {r.id, r.computer, r.started, r.serial, r.model, r.customer,
                          r.support_number, r.outcome, std::to_string(r.restored),
                          std::to_string(r.missing)});
        }
    } else if (form == Form::Json) {
        nlohmann::ordered_json j;
        j["records"] = nlohmann::ordered_json::array();
        for (const auto& r : *runs) {
            nlohmann::ordered_json one;
            one["id"] = r.id;
            one["computer"] = r.computer;
            one["started"] = r.started;
            one["ended"] = r.ended.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.ended);
            one["serial"] = r.serial;
            one["model"] = r.model;
            one["identity"] = r.identity;
            one["customer"] = r.customer;
            one["supportNumber"] = r.support_number;
            one["outcome"] = r.outcome;
            // The database keeps how many, not which: `runs show ID` names them.
            one["restoredCount"] = r.restored;
            one["missingCount"] = r.missing;
            j["records"].push_back(std::move(one));
        }
        j["skippedRows"] = skipped;
        out << terminal_text(dump(j)) << '\n';
        return 0;
    } else {
        std::vector<ListRow> rows;
        for (const auto& r : *runs) {
            rows.push_back({.id = r.id,
                            .computer = r.computer,
                            .started = r.started,
                            .serial = r.serial,
                            .model = r.model,
                            .customer = r.customer,
                            .outcome = console::outcome_text(language, r.outcome),
                            .restored = static_cast<std::size_t>(r.restored),
                            .missing = static_cast<std::size_t>(r.missing)});
        }
        out << runs_table(rows, true, width, language);
        if (runs->empty()) out << say(language, console::kNoShopRuns) << '\n';
    }
    if (skipped > 0) err << "skipped " << skipped << " row(s) of the database that do not read\n";
    return 0;
}

}  // namespace

std::string csv_cell(std::string_view raw) {
    auto text = terminal_text(raw);
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
        text.insert(text.begin(), '\'');
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

int runs_command(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 std::ostream& out, std::ostream& err, const std::optional<shopdb::Settings>& shop,
                 Language language, std::size_t width) {
    std::vector<std::string> words;
    Form form = Form::Text;
    bool local = false;
    for (const auto& a : args) {
        if (a == "--json") {
            form = Form::Json;
        } else if (a == "--csv") {
            form = Form::Csv;
        } else if (a == "--local") {
            local = true;
        } else {
            words.push_back(a);
        }
    }
    const bool listing = words.empty();
    const bool showing = words.size() == 2 && words[0] == "show";
    if ((!listing && !showing) || (showing && form == Form::Csv)) {
        err << kUsage;
        return 2;
    }
    if (shop && !local) {
        auto store = shopdb::Store::open(*shop);
        if (store) {
            if (listing) return list_shop(*store, form, out, err, language, width);
            auto text = store->record_text(words[1]);
            if (text && *text) {
                return show(record::read_record(words[1], **text, true), words[1],
                            form == Form::Json, out, err);
            }
            if (text) {
                err << "tavelle-cli: record " << terminal_text(words[1])
                    << ": not in the shop's database\n";
                return 1;
            }
            err << "tavelle-cli: the shop's database did not answer: "
                << terminal_text(text.error().reason) << '\n';
            return 1;
        }
        err << "tavelle-cli: the shop's database cannot be reached ("
            << terminal_text(store.error().reason) << "); this computer's runs follow\n";
    }
    if (listing) return list(folder, form, out, err, language, width);
    return show(record::find_record(folder, words[1], true), words[1], form == Form::Json, out,
                err);
}

}  // namespace tavelle
