// The run's events as the core names them, and the page held to the same list: every event the
// page listens to is one the core sends and every one the core sends is listened to; the fields
// its handlers read are fields of that event, and the phases they tell apart are phases the core
// sends. Each direction has its exceptions named here, with the reason. The page is read as text:
// its handlers, the functions they hand the payload to, and the tables they look phases up in.

#include "lib/run_events.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "support/test_support.hpp"

namespace tavelle::run_events {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string, std::less<>>;

const fs::path kPage = fs::path(TAVELLE_SOURCE_DIR) / "src";

template <typename Range>
Names names_of(const Range& range) {
    return Names(range.begin(), range.end());
}

TEST(RunEvents, TheListNamesEveryEventFieldAndValueOnce) {
    Names events;
    for (const auto& event : kRunEvents) {
        SCOPED_TRACE(event.name);
        EXPECT_TRUE(events.insert(std::string(event.name)).second) << "named twice";
        EXPECT_FALSE(event.fields.empty());
        EXPECT_EQ(names_of(event.fields).size(), event.fields.size());
        EXPECT_EQ(names_of(event.item_fields).size(), event.item_fields.size());
        EXPECT_EQ(names_of(event.values).size(), event.values.size());
        EXPECT_EQ(find_event(event.name), &event);
    }
    EXPECT_EQ(find_event("close-blocked"), nullptr);
    // The record keeps the run's steps; the connection's troubles are facts of their own there.
    EXPECT_TRUE(is_recorded(done::kName));
    EXPECT_TRUE(is_recorded(reboot::kName));
    EXPECT_FALSE(is_recorded(connection::kName));
    EXPECT_FALSE(is_recorded(record_unavailable::kName));
    EXPECT_FALSE(is_recorded("close-blocked"));
}

// ---- the page, read as text ------------------------------------------------------------------

std::string escaped(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '.' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

// `a|b|c` for a regular expression, each name escaped.
std::string any_of(const Names& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += '|';
        out += escaped(name);
    }
    return "(?:" + out + ")";
}

template <typename Each>
void for_each_match(const std::string& text, const std::regex& re, Each each) {
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) each(*it);
}

struct Function {
    std::string param;  // its first parameter; empty for one without
    std::string body;
};

// One of the page's modules: its top-level functions and what it imports, by name.
struct Module {
    fs::path path;
    std::string text;
    std::map<std::string, Function> functions;
    std::map<std::string, fs::path> imports;
};

std::string first_param(const std::string& params) {
    static const std::regex first(R"(^\s*(\w+))");
    std::smatch m;
    return std::regex_search(params, m, first) ? m[1].str() : std::string();
}

// The text from `from` up to the first line that is a closing brace at the line's start (where
// the page's top-level functions end).
std::string body_from(const std::string& text, std::size_t from) {
    auto end = text.find("\n}", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

const Module& module_at(const fs::path& path) {
    static std::map<fs::path, Module> read;
    auto [it, fresh] = read.try_emplace(path.lexically_normal());
    Module& m = it->second;
    if (!fresh) return m;
    m.path = it->first;
    m.text = testing::read_file(m.path);
    EXPECT_FALSE(m.text.empty()) << m.path;
    static const std::regex function(
        R"((?:export\s+)?(?:async\s+)?function\s+(\w+)\s*\(([^)]*)\)\s*\{)");
    for_each_match(m.text, function, [&](const std::smatch& f) {
        m.functions[f[1].str()] = {first_param(f[2].str()),
                                   body_from(m.text, f.position(0) + f.length(0))};
    });
    static const std::regex import(R"(import\s*\{([^}]*)\}\s*from\s*'([^']+)')");
    static const std::regex word(R"(\w+)");
    for_each_match(m.text, import, [&](const std::smatch& i) {
        const auto names = i[1].str();
        for_each_match(names, word, [&](const std::smatch& n) {
            m.imports[n.str()] = (m.path.parent_path() / i[2].str()).lexically_normal();
        });
    });
    return m;
}

// What the page makes of one event: the payload's fields it reads, and the values of the field
// `value_field` (the phase, or a row's status) it tells apart.
struct PageUse {
    Names fields;
    Names values;
};

// Follows the payload through `body` of `module`, where it is called `param`: the names it is
// given (`const p = payload`, `run.result = payload`), the fields read on them, the variables
// a field is put in, the comparisons, switches and table look-ups on the value field, and the
// functions the payload is handed to, in this module or one it imports.
void follow(const Module& module, const std::string& body, const std::string& param,
            std::string_view value_field, PageUse& use, std::set<std::string>& visited) {
    if (param.empty()) return;
    Names aliases{param};
    static const std::regex assignment(R"(([\w.]+)\s*=(?!=)\s*([\w.]+)\b(?!\s*\??\.))");
    for_each_match(body, assignment, [&](const std::smatch& a) {
        if (aliases.contains(a[2].str())) aliases.insert(a[1].str());
    });
    const auto payload = any_of(aliases);

    const std::regex read("(?:^|[^\\w.])" + payload + R"(\??\.(\w+))");
    for_each_match(body, read, [&](const std::smatch& r) { use.fields.insert(r[1].str()); });

    const std::regex handed("(?:^|[^\\w.])(\\w+)\\(\\s*" + payload + R"(\s*[,)])");
    for_each_match(body, handed, [&](const std::smatch& h) {
        const auto name = h[1].str();
        const Module* home = &module;
        if (!home->functions.contains(name)) {
            auto imported = module.imports.find(name);
            if (imported == module.imports.end()) return;
            home = &module_at(imported->second);
        }
        auto function = home->functions.find(name);
        if (function == home->functions.end()) return;
        if (!visited.insert(home->path.string() + "#" + name).second) return;
        follow(*home, function->second.body, function->second.param, value_field, use, visited);
    });

    if (value_field.empty()) return;
    // The value field as read, and the variables that hold it.
    Names value_reads;
    for (const auto& alias : aliases) {
        value_reads.insert(alias + "." + std::string(value_field));
        value_reads.insert(alias + "?." + std::string(value_field));
    }
    const std::regex bound(R"((?:const|let)\s+(\w+)\s*=\s*)" + payload + R"(\??\.(\w+)\s*;)");
    for_each_match(body, bound, [&](const std::smatch& b) {
        if (b[2].str() == value_field) value_reads.insert(b[1].str());
    });
    std::string value;
    for (const auto& v : value_reads) {
        if (!value.empty()) value += '|';
        for (char c : v) {
            if (c == '.' || c == '?') value += '\\';
            value += c;
        }
    }
    value = "(?:" + value + ")";
    const std::regex compared("(?:^|[^\\w.?])" + value + R"(\s*[!=]==\s*'([\w-]+)')");
    for_each_match(body, compared, [&](const std::smatch& c) { use.values.insert(c[1].str()); });
    const std::regex switched(R"(switch\s*\(\s*)" + value + R"(\s*\))");
    if (std::regex_search(body, switched)) {
        static const std::regex label(R"(case\s+'([\w-]+)'\s*:)");
        for_each_match(body, label, [&](const std::smatch& l) { use.values.insert(l[1].str()); });
    }
    const std::regex looked_up(R"((\w+)\[)" + value + R"(\])");
    for_each_match(body, looked_up, [&](const std::smatch& l) {
        const std::regex table("const\\s+" + l[1].str() + R"(\s*=\s*\{)");
        std::smatch t;
        if (!std::regex_search(module.text, t, table)) return;
        const auto entries = module.text.substr(
            t.position(0) + t.length(0),
            module.text.find("\n};", t.position(0)) - (t.position(0) + t.length(0)));
        static const std::regex key(R"(\n\s*(\w+)\s*:)");
        for_each_match(entries, key, [&](const std::smatch& k) { use.values.insert(k[1].str()); });
    });
}

// The field whose values an event's handlers tell apart: its phase, else its rows' status.
std::string_view value_field(const EventSpec& event) {
    for (auto field : event.fields) {
        if (field == "phase") return field;
    }
    return event.values.empty() ? std::string_view() : std::string_view("status");
}

// Every event the page listens to, with what its handler makes of it.
std::map<std::string, PageUse, std::less<>> page_listeners() {
    std::map<std::string, PageUse, std::less<>> out;
    // `whileRunning('name', handler)` in the dispatcher, `listen('name', handler)` anywhere; the
    // handler a function's name or an arrow function.
    static const std::regex listener(
        R"(\b(?:whileRunning|listen)\(\s*'([\w-]+)'\s*,\s*(?:(\w+)\s*\)|\((\w*)\)\s*=>\s*\{))");
    for (const auto& entry : fs::recursive_directory_iterator(kPage)) {
        if (entry.path().extension() != ".js") continue;
        // Only a module that listens is read whole.
        const auto text = testing::read_file(entry.path());
        if (text.find("listen(") == std::string::npos &&
            text.find("whileRunning(") == std::string::npos) {
            continue;
        }
        const auto& module = module_at(entry.path());
        for_each_match(module.text, listener, [&](const std::smatch& l) {
            const auto name = l[1].str();
            auto& use = out[name];
            const auto* event = find_event(name);
            const auto values = event ? value_field(*event) : std::string_view();
            std::set<std::string> visited;
            if (l[2].matched) {
                const auto handler = l[2].str();
                const Module* home = &module;
                if (auto imported = module.imports.find(handler); imported != module.imports.end())
                    home = &module_at(imported->second);
                auto function = home->functions.find(handler);
                ASSERT_NE(function, home->functions.end())
                    << name << ": no function " << handler << " in " << home->path;
                follow(*home, function->second.body, function->second.param, values, use,
                       visited);
            } else {
                const auto from = l.position(0) + l.length(0);
                const auto body = module.text.substr(from, module.text.find("});", from) - from);
                follow(module, body, l[3].str(), values, use, visited);
            }
        });
    }
    return out;
}

// The statuses a task row shows (progress/task-rows.js); any other shows as a row that waits.
Names row_statuses_of_page() {
    const auto text = testing::read_file(kPage / "js/progress/task-rows.js");
    static const std::regex list(R"(const\s+STATUSES\s*=\s*\[([^\]]*)\])");
    std::smatch m;
    Names out;
    if (!std::regex_search(text, m, list)) return out;
    const auto items = m[1].str();
    static const std::regex item(R"('([\w-]+)')");
    for_each_match(items, item, [&](const std::smatch& i) { out.insert(i[1].str()); });
    return out;
}

// Events the page listens to that are not the run's.
const std::map<std::string_view, std::string_view> kNotTheRuns = {
    {"close-blocked", "the window's own: a close asked for while a run goes on"},
};
// Events of the run the page does not listen to, and why. None at present: a new event of the
// run is either followed by the page or named here.
const std::map<std::string_view, std::string_view> kPageIgnores = {};

// Fields the page does not read, and values it does not tell apart, and why.
const std::map<std::pair<std::string_view, std::string_view>, std::string_view> kFieldsIgnored = {
    {{record_unavailable::kName, record_unavailable::kFolder},
     "the page only says that the record is not kept; the folder goes to standard error"},
    {{record_unavailable::kName, record_unavailable::kReason},
     "the page only says that the record is not kept; the reason goes to standard error"},
};
const std::map<std::pair<std::string_view, std::string_view>, std::string_view> kValuesIgnored = {
    {{account_scan::kName, account_scan::kScanning},
     "the scan's message says what goes on; only the operator's two tasks change the screen"},
    {{account_scan::kName, account_scan::kCleaning},
     "the scan's message says what goes on; only the operator's two tasks change the screen"},
};

TEST(RunEvents, ThePageListensToEveryEventOfTheRunAndToNoneTheCoreDoesNotSend) {
    const auto page = page_listeners();
    ASSERT_FALSE(page.empty()) << "no listener found in " << kPage;
    for (const auto& [name, use] : page) {
        if (kNotTheRuns.contains(name)) continue;
        EXPECT_NE(find_event(name), nullptr)
            << "the page listens to " << name << ", which the core never sends";
    }
    for (const auto& event : kRunEvents) {
        if (kPageIgnores.contains(event.name)) continue;
        EXPECT_TRUE(page.contains(event.name))
            << "the core sends " << event.name << " and the page does not listen to it";
    }
    for (const auto& [name, why] : kNotTheRuns) EXPECT_EQ(find_event(name), nullptr) << name;
}

TEST(RunEvents, ThePagesHandlersReadTheFieldsAndPhasesTheCoreSends) {
    const auto page = page_listeners();
    const auto rows = row_statuses_of_page();
    EXPECT_EQ(rows, names_of(detail::kRowStatuses)) << "the task rows' statuses";
    for (const auto& event : kRunEvents) {
        SCOPED_TRACE(event.name);
        auto found = page.find(event.name);
        if (found == page.end()) continue;
        auto use = found->second;
        // The rows show their status through task-rows.js.
        if (value_field(event) == "status") use.values.insert(rows.begin(), rows.end());

        const auto fields = names_of(event.fields);
        for (const auto& field : use.fields) {
            EXPECT_TRUE(fields.contains(field)) << "the page reads " << field << ", never sent";
        }
        for (auto field : event.fields) {
            if (kFieldsIgnored.contains({event.name, field})) continue;
            EXPECT_TRUE(use.fields.contains(field)) << "the page does not read " << field;
        }
        const auto values = names_of(event.values);
        for (const auto& value : use.values) {
            EXPECT_TRUE(values.contains(value)) << "the page tells apart " << value
                                                << ", which the core never sends";
        }
        for (auto value : event.values) {
            if (kValuesIgnored.contains({event.name, value})) continue;
            EXPECT_TRUE(use.values.contains(value)) << "the page does not tell apart " << value;
        }
    }
    // Every exception still names something the core sends.
    for (const auto& [key, why] : kFieldsIgnored) {
        const auto* event = find_event(key.first);
        ASSERT_NE(event, nullptr) << key.first;
        EXPECT_TRUE(names_of(event->fields).contains(key.second)) << key.second;
    }
    for (const auto& [key, why] : kValuesIgnored) {
        const auto* event = find_event(key.first);
        ASSERT_NE(event, nullptr) << key.first;
        EXPECT_TRUE(names_of(event->values).contains(key.second)) << key.second;
    }
}

}  // namespace
}  // namespace tavelle::run_events
