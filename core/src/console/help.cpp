/*
 * Builds the console's help texts from two constant tables, one of group titles and one of
 * commands. The full help walks the groups and, for each, picks out its commands; the help of one
 * command looks its name up and lays out usage, description and example. Both collect their text
 * in a local string stream and pass it through wrap_text, so the caller's stream receives the
 * finished text in one piece. The short usage for a wrong call is fixed text that goes straight to
 * its stream, with no table and no wrapping. The tables are constexpr, so the functions share no
 * changing state and can be called in any order.
 */
#include "console/help.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "console/columns.hpp"

namespace tavelle::console {

namespace {

using Group = std::pair<std::string_view, std::string_view>;
// The first half of a pair is the key that a command's group field must match exactly, the second
// the title printed above it. The order here is the order of the sections in the full help. A
// command whose group has no entry here would be missing from the full help, although help for it
// by name would still work.
constexpr std::array kGroups = {
    Group{"phone", "Finding and connecting a phone"},
    Group{"apps", "The phone's apps and the launcher's allowed list"},
    Group{"setup", "Setting phones up"},
    Group{"runs", "Records of past setups"},
    Group{"session", "A session, and what this computer remembers"},
};

// Fields are positional, so an entry without further lines still needs its "" before the example,
// and a trailing true sets session_only, which is false when left out. The printing code sets
// rules for the text: `what` has no full stop and `more` no final newline, since both are added,
// and the args of a session_only entry must be empty or stand in one pair of single quotes, since
// the first and last characters are cut off. Names must be unique, as a lookup stops at the first
// match. A raw string ends at the first )" inside it.
constexpr std::array kCommands = {
    // phone
    CommandHelp{"phone", "poll_device_connection", "",
                "whether one phone is connected and ready ({\"state\": \"Found\", ...})",
                "The state is Found (with deviceId and model), Waiting, MultipleDevices, Unauthorized,\n"
                "Offline, NoPermission or NoSerialNumber (with what to do), or Error (with a\n"
                "message).", "tavelle-cli poll_device_connection"},
    CommandHelp{"phone", "get_device_friendly_name", R"('{"deviceId": SERIAL}')",
                "the phone's model name (\"\" when it cannot be read)", "",
                R"(tavelle-cli get_device_friendly_name '{"deviceId": "R58M123ABC"}')"},
    CommandHelp{"phone", "get_phone_setup", R"('{"deviceId": SERIAL}')",
                "who the phone says it is, and whether the launcher is installed and device owner",
                "{\"identity\": SERIAL|MODEL|DEVICE, \"launcherInstalled\", \"deviceOwner\"}: a remembered phone\n"
                "is edited only when its identity is the profile's and it is still set up.",
                R"(tavelle-cli get_phone_setup '{"deviceId": "R58M123ABC"}')"},
    CommandHelp{"phone", "check_phone", R"('{"deviceId": SERIAL}')",
                "what stands in the way of a setup on the phone, before anything changes on it",
                "{\"ready\": bool, \"blockers\": [{\"code\", \"message\"}], \"warnings\": [...]}: the maker's\n"
                "switches (installBlocked, shellPermissionsBlocked), other users or profiles\n"
                "(extraUsers), another owner (otherOwner, profileOwner), a missing launcher\n"
                "(launcherUnavailable); each message says what to do on the phone. It may install the\n"
                "launcher and writes one secure setting back as it read it.",
                R"(tavelle-cli check_phone '{"deviceId": "R58M123ABC"}')"},
    CommandHelp{"phone", "enable_wireless", R"('{"usbDeviceId": SERIAL}')",
                "switches a phone on the cable to wireless debugging and connects to it", "",
                R"(tavelle-cli enable_wireless '{"usbDeviceId": "R58M123ABC"}')"},
    CommandHelp{"phone", "wireless_pair", R"('{"pairAddress": "IP:PORT", "code": "123456"}')",
                "pairs with a phone by the pairing code it shows (adb 30 or newer)", "",
                R"(tavelle-cli wireless_pair '{"pairAddress": "192.168.1.42:37123", "code": "123456"}')"},
    CommandHelp{"phone", "wireless_connect", R"('{"address": "IP:PORT" | ""}')",
                "connects to a paired phone over Wi-Fi; \"\" looks for it on the network", "",
                R"(tavelle-cli wireless_connect '{"address": "192.168.1.42:39455"}')"},
    CommandHelp{"phone", "wireless_qr_start", "",
                "a QR code for the phone's \"Pair device with QR code\": {\"svg\", \"name\", \"password\"}",
                "Poll with wireless_qr_poll and the same name and password, in a session.",
                "tavelle-cli wireless_qr_start"},
    CommandHelp{"phone", "wireless_qr_poll", R"('{"name": NAME, "password": PASSWORD}')",
                "whether the phone has scanned the code and is connected", "",
                R"(tavelle-cli wireless_qr_poll '{"name": "ADB_WIFI_x1", "password": "pw"}')"},
    // apps
    CommandHelp{"apps", "list_apps", R"('{"deviceId": SERIAL}')",
                "the phone's apps (package, name, icon), through the launcher it installs if needed",
                "", R"(tavelle-cli list_apps '{"deviceId": "R58M123ABC"}')"},
    CommandHelp{"apps", "extract_app_icon", R"('{"deviceId": SERIAL, "pkg": PACKAGE}')",
                "one app's icon as a data:image/png URI, or null", "",
                R"(tavelle-cli extract_app_icon '{"deviceId": "R58M123ABC", "pkg": "com.whatsapp"}')"},
    CommandHelp{"apps", "get_current_whitelist", R"('{"deviceId": SERIAL}')",
                "the packages the launcher on a set-up phone allows now", "",
                R"(tavelle-cli get_current_whitelist '{"deviceId": "R58M123ABC"}')"},
    CommandHelp{"apps", "update_whitelist",
                R"('{"deviceId": SERIAL, "selectedPackages": [PACKAGE, ...], "customerName": NAME, "serverDeviceNumber": NUMBER}')",
                "sends a new allowed list to the launcher of a set-up phone", "",
                R"(tavelle-cli update_whitelist '{"deviceId": "R58M123ABC", "selectedPackages": ["com.whatsapp"], "customerName": "Ayşe", "serverDeviceNumber": "42"}')"},
    // setup
    CommandHelp{"setup", "setup", "(--phone SERIAL ... | --all) --options FILE [--no-wait] [--yes]",
                "sets up the phones named (or every ready phone) at once, each in a session of its own",
                "FILE holds start_provisioning's arguments without deviceId, e.g.\n"
                "  {\"selectedPackages\": [\"com.whatsapp\"], \"customerName\": \"Ayşe\", "
                "\"serverDeviceNumber\": \"42\",\n"
                "   \"keepRecents\": false, \"releaseNoticeDays\": 3, \"autoReleaseDays\": 7, "
                "\"uiMode\": \"normal\"}\n"
                "A phone that needs the operator is named with what to do; type its serial and Enter\n"
                "to try it again. --no-wait ends such a phone's run at once. The exit status is 0\n"
                "only when every phone is done.\n"
                "Before anything changes, it names the kept apps whose data the setup will clear\n"
                "(check_phone's willClear) and asks once whether the customer was told; a phone\n"
                "whose answer is not yes (or with nobody to answer) is left as it is. --yes says\n"
                "beforehand that the customer was told, for use without a terminal.",
                "tavelle-cli setup --all --options options.json"},
    CommandHelp{"setup", "start_provisioning",
                R"('{"deviceId", "selectedPackages", "customerName", "serverDeviceNumber", "keepRecents", "releaseNoticeDays", "autoReleaseDays", "uiMode"}')",
                "starts one phone's setup; its progress follows as events",
                "Optional \"ignoreShopLock\": true starts a phone on Wi-Fi although the shop's database\n"
                "could not say whether another computer has it (the page's \"Yine de başlat\").",
                R"({"id": 1, "cmd": "start_provisioning", "args": {"deviceId": "R58M123ABC", ...}})", true},
    CommandHelp{"setup", "get_provisioning_state", "",
                "where the run stands: its screen, rows, last error and result", "",
                R"({"id": 2, "cmd": "get_provisioning_state"})", true},
    CommandHelp{"setup", "recheck_phone_now", "",
                "checks a blocked phone again at once, after its switches were turned on", "",
                R"({"id": 3, "cmd": "recheck_phone_now"})", true},
    CommandHelp{"setup", "recheck_accounts_now", "",
                "checks the phone's accounts again at once, after some were removed by hand", "",
                R"({"id": 3, "cmd": "recheck_accounts_now"})", true},
    CommandHelp{"setup", "resume_provisioning_after_accounts", "",
                "goes on once the phone is ready, as the page's \"Devam Et\" does", "",
                R"({"id": 4, "cmd": "resume_provisioning_after_accounts"})", true},
    CommandHelp{"setup", "retry_provisioning", "", "tries again after a failed device-owner step",
                "", R"({"id": 5, "cmd": "retry_provisioning"})", true},
    CommandHelp{"setup", "retry_device_owner_with_reboot", "",
                "tries again after a failed device-owner step, restarting the phone first", "",
                R"({"id": 6, "cmd": "retry_device_owner_with_reboot"})", true},
    CommandHelp{"setup", "reapply_lockdown", R"('{"deviceId": "SERIAL"}')",
                "applies again what a finished phone was read back to lack (\"Tekrar Dene\" on "
                "the result); the run sends its result again", "",
                R"({"id": 8, "cmd": "reapply_lockdown", "args": {"deviceId": "R58M123ABC"}})", true},
    CommandHelp{"setup", "submit_reconnect_address", R"('{"addr": "IP:PORT"}')",
                "the phone's Wi-Fi address, when it was not found again after a restart", "",
                R"({"id": 7, "cmd": "submit_reconnect_address", "args": {"addr": "192.168.1.42:39455"}})",
                true},
    CommandHelp{"setup", "cancel_provisioning", "", "stops the run", "",
                R"({"id": 8, "cmd": "cancel_provisioning"})", true},
    // runs
    CommandHelp{"runs", "runs", "[--local] [--json | --csv]",
                "every run on record, newest first: time, phone, customer, outcome, apps restored "
                "and missing",
                "Files that are no run record are named on standard error. With the shop's database\n"
                "set in config.json, every computer's runs come from it (with the computer's name);\n"
                "--local reads this computer's runs folder. --csv writes the list for a spreadsheet.",
                "tavelle-cli runs"},
    CommandHelp{"runs", "runs show", "ID [--json]",
                "one run as text (its apps by name), or its lines as stored",
                "From the shop's database when one is set; --local reads this computer's folder.",
                "tavelle-cli runs show 20261215T192233.123Z_R58M123ABC"},
    CommandHelp{"runs", "get_last_run_sheet",
                R"('{"phoneIdentity": IDENTITY, "customerName": NAME, "serverDeviceNumber": NUMBER}')",
                "what the handover sheet of the phone's newest finished run for that customer shows, as JSON",
                "The phone is named by its identity (get_phone_setup), never its adb serial. The sheet\n"
                "itself is printed by the window (the result screen, or the profile panel).",
                R"(tavelle-cli get_last_run_sheet '{"phoneIdentity": "R58M123ABC|SM-A525F|a52q", "customerName": "Ayşe", "serverDeviceNumber": "42"}')"},
    CommandHelp{"runs", "get_cut_off_runs", "",
                "the runs of this computer that were cut off mid-way and not dismissed, newest first",
                "A run is cut off when its record ends without a result because the wizard was\n"
                "closed, crashed or was killed; each names its phone, customer and the apps and\n"
                "accounts to sign in to again. A run under way is never one.",
                "tavelle-cli get_cut_off_runs"},
    CommandHelp{"runs", "dismiss_cut_off_run", R"('{"id": ID}')",
                "keeps the notice of one cut-off run from showing again",
                "", R"(tavelle-cli dismiss_cut_off_run '{"id": "20261215T192233.123Z_R58M123ABC"}')"},
    // session
    CommandHelp{"session", "--session", "",
                "one JSON request a line on standard input; one JSON line a line out per answer "
                "and per event",
                "Requests: {\"id\": 1, \"cmd\": \"...\", \"args\": {...}}. Answers: {\"id\":1,\"ok\":true,"
                "\"result\":...}\n"
                "or {\"id\":1,\"ok\":false,\"error\":\"...\"}; events: {\"event\":\"...\",\"payload\":...}.\n"
                "The end of the input cancels what still runs; every call still gets its answer.",
                R"(echo '{"id": 1, "cmd": "poll_device_connection"}' | tavelle-cli --session)"},
    CommandHelp{"session", "save_profile",
                R"('{"profile": {"customerName", "deviceNumber", "phoneSerial", "phoneModel", "savedAt"}}')",
                "remembers a customer and phone on this computer", "",
                R"(tavelle-cli save_profile '{"profile": {"customerName": "A", "deviceNumber": "1", "phoneSerial": "S", "phoneModel": "M", "savedAt": 0}}')"},
    CommandHelp{"session", "load_saved_profile", "", "the remembered customer and phone, or null",
                "", "tavelle-cli load_saved_profile"},
    CommandHelp{"session", "clear_profile", "", "forgets the remembered customer and phone", "",
                "tavelle-cli clear_profile"},
    CommandHelp{"session", "get_dev_flags", "", "the developer flags of config.json", "",
                "tavelle-cli get_dev_flags"},
    CommandHelp{"session", "get_storage_folders", "",
                "where this wizard keeps its records and finds config.json and the APKs",
                "The answer names the layout (\"portable\" or \"installed\"), the records folder,\n"
                "the state and icon cache folders (null when there is none that can be used),\n"
                "the config.json files and APK folders in the order they are tried, and the\n"
                "notice of a folder that could not be made or written.",
                "tavelle-cli get_storage_folders"},
    CommandHelp{"session", "set_provisioning_active", R"('{"active": true | false}')",
                "sets the flag that holds back a window's close while a setup is at a critical step",
                "", R"(tavelle-cli set_provisioning_active '{"active": false}')"},
};

// Prints one command's entry in the full help: name and arguments on one line, the description
// indented below. For cancel_provisioning that gives "  cancel_provisioning", then "      stops
// the run (in a session)". The args keep their shell quotes here even for session commands, unlike
// in print_command_help.
void line(std::ostream& out, const CommandHelp& c) {
    // The conversions to std::string are needed because a string_view does not turn into a string
    // by itself.
    std::string head = "  " + std::string(c.name);
    // Commands without arguments get no space after the name, so their lines have no trailing
    // blank.
    if (!c.args.empty()) head += " " + std::string(c.args);
    out << head << '\n' << "      " << c.what;
    // The closing paragraph of print_help explains this mark by its wording, so the two must
    // change together.
    if (c.session_only) out << " (in a session)";
    out << '\n';
}

}  // namespace

// The span looks into the constant table, so it stays valid for the whole run of the program and
// the caller has nothing to free.
std::span<const CommandHelp> command_help() { return kCommands; }

// Matching is exact and case-sensitive, over the whole name: a command of two words must arrive
// joined by one space, as "runs show". An empty name matches nothing and gives null. The pointer
// returned leads into the constant table, so it never dangles and is not the caller's to delete.
const CommandHelp* find_command_help(std::string_view name) {
    // The loop variable has to be a reference, because its address is returned; with a copy the
    // pointer would outlive what it points to. This pass runs to its end before the short form is
    // tried, so a full name wins over a short one.
    for (const auto& c : kCommands) {
        if (c.name == name) return &c;
    }
    // "show" alone is the runs command it belongs to.
    for (const auto& c : kCommands) {
        // The test for "runs " must come before substr(5): the plain "runs" entry has only 4
        // characters, and substr would throw out_of_range on it. For "runs show" the first 5
        // characters fall away and "show" is left to compare.
        if (c.group == "runs" && c.name.starts_with("runs ") && c.name.substr(5) == name) return &c;
    }
    return nullptr;
}

// `wrapped` is the caller's stream and is written once, at the end; everything before that goes to
// the local `out`. An empty `where` leaves out the "Here:" part.
void print_help(std::ostream& wrapped, std::string_view where, std::size_t width) {
    // The text is gathered whole first because wrap_text takes a finished string, not a stream.
    std::ostringstream out;
    // The usage lines here, like the examples further down, are typed out and not taken from
    // kCommands, so a renamed command or changed argument must be altered in them as well.
    out << "tavelle-cli: the Tavelle setup wizard's commands without its window.\n"
           "\n"
           "It drives phones through adb as the wizard does: it finds platform-tools/adb beside\n"
           "its own executable (else adb on PATH), and config.json and its state files as the\n"
           "wizard does (see \"Where it keeps its things\" below). One command prints its JSON\n"
           "result on standard output; a rejection goes to standard error with exit status 1.\n"
           "Arguments are one JSON object, in single quotes.\n"
           "\n"
           "usage: tavelle-cli COMMAND ['JSON-ARGS']\n"
           "       tavelle-cli --session\n"
           "       tavelle-cli setup ... | runs ...\n"
           "       tavelle-cli help [COMMAND]\n";
    // One pass over the whole command table per group. The commands of a group therefore appear
    // together, in table order, even if their entries were scattered in the table. A group without
    // commands would still print its title.
    for (const auto& [group, title] : kGroups) {
        out << '\n' << title << " (" << group << "):\n";
        for (const auto& c : kCommands) {
            if (c.group == group) line(out, c);
        }
    }
    out << "\n"
           "Commands marked \"in a session\" reach a run under way; they are sent as requests in\n"
           "tavelle-cli --session (a run started by a single call would end with its process).\n"
           "\n"
           "Examples:\n"
           "  tavelle-cli poll_device_connection\n"
           "  tavelle-cli list_apps '{\"deviceId\": \"R58M123ABC\"}'\n"
           "  tavelle-cli setup --phone R58M123ABC --options options.json\n"
           "  tavelle-cli runs\n"
           "  tavelle-cli runs show 20261215T192233.123Z_R58M123ABC\n"
           "  tavelle-cli help setup\n";
    // This part is fixed text with the environment variables left unexpanded; the places that hold
    // on this computer come in only through `where`.
    out << "\n"
           "Where it keeps its things:\n"
           "A folder beside the program that holds config.json or a file named portable keeps\n"
           "everything there (a portable folder). Otherwise (installed) it follows the XDG base\n"
           "directories: config.json from $XDG_CONFIG_HOME/tavelle-wizard/ then\n"
           "/etc/tavelle-wizard/; the launcher APK and orphan-helper.apk from\n"
           "$XDG_DATA_HOME/tavelle-wizard/ then /usr/share/tavelle-wizard/; the records (runs/),\n"
           "the profile, the install cache and the window size in $XDG_STATE_HOME/tavelle-wizard/;\n"
           "the icon cache in $XDG_CACHE_HOME/tavelle-wizard/.\n";
    // `where` is added as it stands, with no newline after it, so the caller's text has to end its
    // own last line. It is wrapped along with the rest.
    if (!where.empty()) out << "Here:\n" << where;
    wrapped << wrap_text(out.str(), width, 4);
}

// The lookup accepts the short form too, but the output uses the entry's own name: asked for
// "show", it prints "usage: tavelle-cli runs show ID [--json]".
bool print_command_help(std::string_view name, std::ostream& wrapped, std::size_t width) {
    const auto* c = find_command_help(name);
    // Leaving before anything is written keeps the stream untouched, so the caller can print its
    // own message for an unknown command.
    if (!c) return false;
    std::ostringstream out;
    out << "usage: ";
    // A session command is shown as the JSON request to send on standard input, since that is how
    // it reaches a run; the others are shown as a shell command line.
    if (c->session_only) {
        out << "in tavelle-cli --session: {\"id\": N, \"cmd\": \"" << c->name << "\"";
        // The shell's single quotes around the args do not belong in a request line, so the first
        // and last characters are dropped: '{"addr": "IP:PORT"}' becomes {"addr": "IP:PORT"}. The
        // check for empty args is needed, because substr(1) on an empty view throws; it also
        // leaves out the "args" key for commands such as cancel_provisioning.
        if (!c->args.empty()) out << ", \"args\": " << c->args.substr(1, c->args.size() - 2);
        out << "}\n";
    } else {
        out << "tavelle-cli " << c->name;
        // Here the quotes stay, because the line is meant to be typed into a shell.
        if (!c->args.empty()) out << ' ' << c->args;
        out << '\n';
    }
    // The full stop is added here because the full help prints the same text without one.
    out << '\n' << c->what << ".\n";
    // `more` follows directly under the description, and its last line gets its newline here; an
    // empty one leaves no blank line behind.
    if (!c->more.empty()) out << c->more << '\n';
    // Only the start of the example is indented, which is enough as long as each example in the
    // table is a single line.
    out << "\nExample:\n  " << c->example << '\n';
    wrapped << wrap_text(out.str(), width, 4);
    return true;
}

// Nothing wraps this text, so its line breaks are set by hand. It repeats the options of setup and
// runs that kCommands also lists, so a new option has to be added in both places.
void print_usage(std::ostream& err) {
    err << "usage: tavelle-cli COMMAND ['JSON-ARGS']\n"
           "       tavelle-cli --session\n"
           "       tavelle-cli setup (--phone SERIAL ... | --all) --options FILE [--no-wait] [--yes]\n"
           "       tavelle-cli runs [--local] [show ID] [--json | --csv]\n"
           "tavelle-cli help lists the commands; tavelle-cli help COMMAND explains one.\n";
}

}  // namespace tavelle::console
