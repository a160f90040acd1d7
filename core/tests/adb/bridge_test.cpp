// The device bridge against the phone simulator through the real runner. The multicast half of
// the network lookup is replaced by a scripted one, so no datagram ever leaves the machine; pauses
// run on a clock that skips ahead whenever no adb process is running.

#include "adb/bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "lib/core_texts.hpp"
#include "lib/run_log.hpp"
#include "support/test_support.hpp"

namespace tavelle::adb {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Runs the device bridge through the real adb runner against a simulated phone and compares its
// answers, often as JSON text, with expected ones. A test installs a scenario, runs bridge
// coroutines to their end, then reads three traces: the simulator's journal of adb command lines,
// the recorded multicast questions, and how far the clock moved. The bridge remembers things
// between calls, such as serial numbers, a recent pairing and what adb can do, so the order of
// calls matters and some tests build a bridge of their own. The last two tests go through the
// application's commands instead.
struct LookupCall {
    std::string type;
    // Empty when the bridge asked for a service type without naming one phone's instance.
    std::optional<std::string> instance;
    std::chrono::milliseconds timeout;
};

// Answers multicast lookups from a script: each service type gets a list of answers, one per
// call, the last one repeating. A call's answer is every phone heard in its window.
class ScriptedMulticast {
  public:
    using Heard = std::vector<MdnsAnswer>;
    // One phone of unknown instance, or none, per call.
    void answer(std::string type, std::vector<std::optional<std::string>> answers) {
        // Turns the short form into windows of phones: an address becomes one phone with an empty
        // instance name, and nullopt becomes a window in which nobody was heard.
        std::vector<Heard> heard;
        for (auto& a : answers)
            heard.push_back(a ? Heard{MdnsAnswer{{}, *a}} : Heard{});
        answer_phones(std::move(type), std::move(heard));
    }
    void answer_phones(std::string type, std::vector<Heard> answers) {
        std::lock_guard lock(mutex_);
        // Replaces whatever script the type had, so answers left over from an earlier one are
        // dropped, not continued.
        script_[std::move(type)] = std::move(answers);
    }
    // Hands out a copy made under the lock, so a test can go through it while the bridge goes on
    // asking.
    std::vector<LookupCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Forgets the recorded questions as well as the script. A test that loops over cases needs
    // both gone, or its count of lookups would include the earlier cases.
    void clear() {
        std::lock_guard lock(mutex_);
        script_.clear();
        calls_.clear();
    }
    // The closure holds a bare pointer to this object, so the object has to outlive the bridge
    // that was given the closure.
    DeviceBridge::MulticastLookup lookup() {
        return [this](std::string_view type, std::optional<std::string_view> instance,
                      std::chrono::milliseconds timeout) -> Heard {
            // The lock is held for the whole lookup, so recording the question and taking its
            // answer are one step even if lookups come from another thread than the test's.
            std::lock_guard lock(mutex_);
            // The question is recorded before the script is consulted, so unanswered lookups are
            // counted too. The type and instance arrive as views and are copied, because the
            // record outlives the call.
            calls_.push_back({std::string(type),
                              instance ? std::optional<std::string>(*instance) : std::nullopt,
                              timeout});
            // A type nobody scripted gets an empty list here, which reads as nobody heard.
            auto& answers = script_[std::string(type)];
            if (answers.empty()) return {};
            auto a = answers.front();
            // The last answer is never removed. With the script {none, none, phone} the first two
            // calls hear nobody, and the third and later ones hear the phone.
            if (answers.size() > 1) answers.erase(answers.begin());
            return a;
        };
    }

  private:
    // Mutable so that the const reader calls() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Heard>> script_;
    std::vector<LookupCall> calls_;
};

// Holds one bridge and the parts it needs. Members are built in the order they are declared and
// destroyed in reverse, so runtime, runner and multicast exist before the bridge that uses them
// and are still there when it goes.
class BridgeTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    // The runtime and the tests share this clock. Because pauses skip ahead, a test can compare
    // elapsed time exactly: 600 ms and 1200 ms of pauses read as 1800 ms, without waiting for
    // them.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(ManualClock::Mode::AutoAdvance);
    Runtime runtime{2, clock};
    // PATH is an empty folder: the machine's own adb must never answer a test.
    AdbRunner runner{runtime, {.exe_dir = dir.path(), .search_path = (dir / "no-adb").string()}};
    ScriptedMulticast multicast;
    DeviceBridge bridge{runner, multicast.lookup()};

    // Puts a simulator with this scenario where the runner looks for adb. The journal starts
    // afresh, which the counts after a second phone() rely on, but the bridge keeps what it
    // remembers.
    void phone(std::string_view scenario) { testing::install_phone_sim(dir.path(), scenario); }

    // Drives a bridge coroutine to its end on the fixture's runtime. A task that failed is
    // rethrown with its text, so the test stops there; failures the bridge reports as ordinary
    // results still come back as values.
    template <typename T>
    T run(asio::awaitable<T> task) {
        auto r = run_task(runtime, std::move(task));
        if (!r) throw std::runtime_error(r.error().what);
        return std::move(*r);
    }

    // How many of the simulator's calls were exactly `line`.
    long calls_of(std::string_view line) {
        auto lines = journal();
        return std::count(lines.begin(), lines.end(), line);
    }

    // The adb command lines the simulator received, one "a b c" text each.
    std::vector<std::string> journal() {
        std::vector<std::string> lines;
        // The simulator writes one JSON object per call. Its argument list is joined with single
        // spaces, so ["-s", "R1", "tcpip", "5555"] becomes "-s R1 tcpip 5555".
        std::istringstream in(testing::sim_journal(dir.path()));
        for (std::string line; std::getline(in, line);) {
            auto argv = nlohmann::json::parse(line)["argv"];
            std::string joined;
            for (const auto& a : argv)
                joined += (joined.empty() ? "" : " ") + a.get<std::string>();
            lines.push_back(joined);
        }
        return lines;
    }
};

// One cable phone that can also be reached over Wi-Fi. Pairing and connecting use different ports,
// 37123 and 41111, and the connect address is marked as needing the pairing first.
constexpr std::string_view kOnePhone = R"({
  "devices": [{"serial": "R58M40ABCDE", "props": {"ro.product.model": "SM-A505F",
               "ro.product.name": "a50dd", "ro.product.device": "a50"}, "wlan_ip": "192.168.1.42"}],
  "wireless": {"pair": {"address": "192.168.1.42:37123", "code": "123456"},
               "connect": {"192.168.1.42:41111": {"serial": "R58M40ABCDE", "needs_pairing": true}}}
})";

// One bridge goes through all the scenarios in turn, so a case also shows that nothing remembered
// from the one before leaks into its answer.
TEST_F(BridgeTest, PollTellsThePhoneStatesApart) {
    struct Case {
        const char* name;
        std::string scenario;
        // The exact JSON text, so the order of the keys counts as well as their values.
        std::string expected;
    };
    // The model comes from adb's device listing, which puts underscores in place of other
    // characters: "SM-A505F" reads as SM_A505F and "Pixel 7" as Pixel_7. A usable phone wins over
    // an unauthorized one beside it, and a phone that is offline at first is still found if it
    // comes online during the poll's repeated looks.
    const Case cases[] = {
        {"no phone", R"({"devices": []})", R"({"state":"Waiting"})"},
        {"one phone", std::string(kOnePhone),
         R"({"state":"Found","deviceId":"R58M40ABCDE","model":"SM_A505F"})"},
        {"asks for permission", R"({"devices": [{"serial": "R1", "state": "unauthorized"}]})",
         R"({"state":"Unauthorized"})"},
        {"two phones", R"({"devices": [{"serial": "R1", "props": {"ro.product.model": "A"}},
                                       {"serial": "R2", "props": {"ro.product.model": "B"}}]})",
         R"({"state":"MultipleDevices"})"},
        {"usable beside unauthorized", R"({"devices": [{"serial": "R1", "state": "unauthorized"},
                                       {"serial": "R2", "props": {"ro.product.model": "B"}}]})",
         R"({"state":"Found","deviceId":"R2","model":"B"})"},
        {"on the cable, but this user may not open it",
         R"({"devices": [{"serial": "R1", "state": "no permissions"}]})",
         nlohmann::ordered_json{{"state", "NoPermission"}, {"message", texts::kNoUsbPermission}}
             .dump()},
        {"stays offline", R"({"devices": [{"serial": "R1", "state": "offline"}]})",
         R"({"state":"Offline"})"},
        {"offline, then online", R"({"devices": [{"serial": "R1", "state": "offline",
             "props": {"ro.product.model": "Pixel 7"}, "becomes": [{"after_calls": 2, "state": "device"}]}]})",
         R"({"state":"Found","deviceId":"R1","model":"Pixel_7"})"},
        {"silent adb failure parses as empty",
         R"({"faults": [{"match": ["devices"], "action": "fail"}]})", R"({"state":"Waiting"})"},
    };
    for (const auto& c : cases) {
        phone(c.scenario);
        EXPECT_EQ(to_json(run(bridge.poll_device_connection())).dump(), c.expected) << c.name;
    }
}

// Lines are one phone when the phones' own serial numbers say so: a box of identical phones on a
// hub is several phones, one phone on the cable and on Wi-Fi is one.
TEST_F(BridgeTest, PhonesAreToldApartByTheirSerialNumbers) {
    // The two phones agree in model, product and device name and differ only in serial number, so
    // a comparison by description would take them for one.
    const std::string twins = R"({"devices": [
        {"serial": "R58M40ABCDE", "props": {"ro.product.model": "SM-A505F",
         "ro.product.name": "a50dd", "ro.product.device": "a50"}},
        {"serial": "R58N77WXYZ", "props": {"ro.product.model": "SM-A505F",
         "ro.product.name": "a50dd", "ro.product.device": "a50"}}]})";
    phone(twins);
    EXPECT_EQ(to_json(run(bridge.poll_device_connection())).dump(), R"({"state":"MultipleDevices"})");
    // Two lines might be one phone, so both are asked, and once each.
    EXPECT_EQ(calls_of("-s R58M40ABCDE shell getprop ro.serialno"), 1);
    EXPECT_EQ(calls_of("-s R58N77WXYZ shell getprop ro.serialno"), 1);

    // One phone, also connected over Wi-Fi: its address line says the cable's serial number.
    phone(R"({"devices": [{"serial": "R58M40ABCDE", "props": {"ro.product.model": "SM-A505F",
               "ro.product.name": "a50dd", "ro.product.device": "a50"}}],
              "wireless": {"connect": {"192.168.1.42:5555": "R58M40ABCDE"}}})");
    // The connect goes through the runner, past the bridge, because it only sets the scene: the
    // simulator lists the Wi-Fi line from then on.
    run(runner.run_adb(std::nullopt, argv("connect", "192.168.1.42:5555"), 10));
    // The two lines are merged, and the phone is reported under its cable serial, not its network
    // address.
    EXPECT_EQ(to_json(run(bridge.poll_device_connection())).dump(),
              R"({"state":"Found","deviceId":"R58M40ABCDE","model":"SM_A505F"})");
    // An address says nothing about which phone is behind it, so this line can only be matched by
    // asking the phone.
    EXPECT_EQ(calls_of("-s 192.168.1.42:5555 shell getprop ro.serialno"), 1);

    // The same phone on Wi-Fi alone, and a second phone that gives the same serial number but
    // is another model: two phones.
    phone(R"({"devices": [
        {"serial": "192.168.1.42:5555", "transport": "tcp", "props": {"ro.serialno": "R1",
         "ro.product.model": "A", "ro.product.device": "a"}},
        {"serial": "192.168.1.43:5555", "transport": "tcp", "props": {"ro.serialno": "R1",
         "ro.product.model": "B", "ro.product.device": "b"}}]})");
    // An equal serial number is not enough to merge two lines. Here both say R1, but models A and
    // B differ, so they stay two phones.
    EXPECT_EQ(to_json(run(bridge.poll_device_connection())).dump(), R"({"state":"MultipleDevices"})");
}

// The search asks every 2 s: a line is asked who it is once, when it appears, and forgotten when
// it leaves; a list of one line asks nothing.
TEST_F(BridgeTest, AnUnchangedListAsksThePhonesNothing) {
    // The address connects to the same R1 that is on the cable, so the list can grow to two lines
    // while there is still one phone.
    phone(R"({"devices": [{"serial": "R1", "props": {"ro.product.model": "A"}}],
              "wireless": {"connect": {"192.168.1.42:5555": "R1"}}})");
    // Counts the question for any line, whatever serial follows "-s", since the total is what must
    // stay small.
    auto getprops = [&] {
        auto lines = journal();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.ends_with("shell getprop ro.serialno");
        });
    };
    EXPECT_EQ(run(bridge.poll_device_connection()).state, DeviceStatus::State::Found);
    // With one line there is nothing to tell apart, so not even that phone is asked.
    EXPECT_EQ(getprops(), 0) << "one line is one phone";
    run(runner.run_adb(std::nullopt, argv("connect", "192.168.1.42:5555"), 10));
    for (int poll = 0; poll < 3; ++poll) {
        // The cable serial stays the answer on every poll, so the phone's identity does not
        // flicker once Wi-Fi is added.
        EXPECT_EQ(run(bridge.poll_device_connection()).device_id, "R1");
    }
    // Three polls over two lines would make six questions if nothing were remembered; the
    // remembered numbers keep it at two.
    EXPECT_EQ(getprops(), 2) << "each new line once";
    EXPECT_EQ(bridge.serial_numbers().size(), 2u);

    // The Wi-Fi line leaves: it is forgotten (the cable's is kept); back again, it is asked
    // again, once.
    run(runner.run_adb(std::nullopt, argv("disconnect", "192.168.1.42:5555"), 10));
    // The bridge did not see the disconnect itself. It drops the line when a poll finds it missing
    // from the list.
    run(bridge.poll_device_connection());
    EXPECT_EQ(bridge.serial_numbers().size(), 1u);
    EXPECT_FALSE(bridge.serial_numbers().of("192.168.1.42:5555"));
    run(runner.run_adb(std::nullopt, argv("connect", "192.168.1.42:5555"), 10));
    run(bridge.poll_device_connection());
    run(bridge.poll_device_connection());
    // The two questions from before plus one for the returned line. The second of these two polls
    // adds none, and the cable line was remembered throughout.
    EXPECT_EQ(getprops(), 3);
}

// A phone that does not say its serial number counts as a phone of its own, and is asked again.
TEST_F(BridgeTest, APhoneThatGivesNoSerialNumberIsAskedAgain) {
    // The fault strikes once, and only for the Wi-Fi line: the first question about its serial
    // number fails and the next one is answered.
    phone(R"({"devices": [{"serial": "R1", "props": {"ro.product.model": "A"}}],
              "wireless": {"connect": {"192.168.1.42:5555": "R1"}},
              "faults": [{"match": ["shell", "getprop", "ro.serialno"], "serial": "192.168.1.42:5555",
                          "action": "fail", "times": 1}]})");
    run(runner.run_adb(std::nullopt, argv("connect", "192.168.1.42:5555"), 10));
    // While the number is unknown the line cannot be matched to R1, so the poll would rather
    // report two phones than merge them on a guess.
    EXPECT_EQ(run(bridge.poll_device_connection()).state, DeviceStatus::State::MultipleDevices);
    // The failed answer was not remembered, so this poll asks again, learns R1 and merges the
    // lines.
    EXPECT_EQ(run(bridge.poll_device_connection()).state, DeviceStatus::State::Found);
    // Two questions for the line that failed once, one for the line that answered at once: a
    // failure makes only its own line be asked again.
    EXPECT_EQ(calls_of("-s 192.168.1.42:5555 shell getprop ro.serialno"), 2);
    EXPECT_EQ(calls_of("-s R1 shell getprop ro.serialno"), 1);
}

// A phone on the cable that gives adb no serial number: no command names it ("(no" is none), and
// the search says it can be used over Wi-Fi only; with its Wi-Fi line beside, that line is found.
TEST_F(BridgeTest, ACablePhoneWithoutSerialIsSaidToNeedWifi) {
    // adb's listing as the simulator's answer to `devices`, word for word.
    auto listing = [](std::string text) {
        return nlohmann::json{{"faults",
                               {{{"match", {"devices"}}, {"action", "output"}, {"stdout", text}}}}}
            .dump();
    };
    // The text in the serial's place contains spaces. Cutting the line at the first space would
    // yield "(no" as a serial, and a command sent with it would reach no phone.
    const std::string no_serial =
        "List of devices attached\n"
        "(no serial number)     device usb:1-3 product:x1 model:X1 device:x1 transport_id:7\n";
    phone(listing(no_serial + "\n"));
    // The line says "device", so the phone is ready in adb's eyes; what is missing is a name to
    // address it by, hence a state of its own and not Waiting.
    EXPECT_EQ(to_json(run(bridge.poll_device_connection())).dump(),
              (nlohmann::ordered_json{{"state", "NoSerialNumber"},
                                      {"message", texts::kCableWithoutSerialNumber}}
                   .dump()));
    phone(listing(no_serial +
                  "192.168.1.42:5555      device product:x1 model:X1 device:x1 transport_id:8\n\n"));
    // The unnamed line does not count as a second phone, otherwise this would be MultipleDevices.
    EXPECT_EQ(to_json(run(bridge.poll_device_connection())).dump(),
              R"({"state":"Found","deviceId":"192.168.1.42:5555","model":"X1"})");
    for (const auto& line : journal()) EXPECT_EQ(line.find("(no"), std::string::npos) << line;
}

// An offline phone is listed four times with two pauses between, so a phone that is just waking up
// gets time before the poll settles on Offline.
TEST_F(BridgeTest, OfflinePhoneGetsTwoLooksAndAFinalListing) {
    phone(R"({"devices": [{"serial": "R1", "state": "offline"}]})");
    // Measured on the shared clock, so only the pauses count and not the time the adb processes
    // take.
    auto start = clock->now();
    run(bridge.poll_device_connection());
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"devices -l", "devices -l", "devices -l", "devices -l"}));
    EXPECT_EQ(clock->now() - start, 1800ms) << "600 ms, then 1200 ms more";
}

// No simulator is installed here and the search path leads nowhere, so there is no adb to start.
// The failure comes back as a state with a message; had the task itself failed, run() would have
// thrown.
TEST_F(BridgeTest, PollWithoutAdbIsAnError) {
    auto status = run(bridge.poll_device_connection());
    EXPECT_EQ(status.state, DeviceStatus::State::Error);
    // Only the fixed beginning is compared; the reason that follows it is left open.
    EXPECT_TRUE(status.message.starts_with("adb başlatılamadı: ")) << status.message;
}

TEST_F(BridgeTest, FriendlyNameIsTheTrimmedModelAndNeverAnAdbComplaint) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string serial;
        std::string expected;
    };
    // The shell command fails without a word, so there is no output to take a name from.
    const std::string silent_shell = R"({"devices": [{"serial": "R1"}],
        "faults": [{"match": ["shell"], "action": "fail"}]})";
    // The complaint arrives on standard output, where the model is expected. Merely trimming it
    // would give the phone the name "Error: closed".
    const std::string error_on_stdout = R"({"devices": [{"serial": "R1"}],
        "faults": [{"match": ["shell"], "action": "output", "stdout": "  Error: closed\n"}]})";
    // Here the model is asked of the phone itself, so it keeps its hyphen, SM-A505F, unlike the
    // listing's SM_A505F. Anything that is not a model gives an empty name, never an error text.
    const Case cases[] = {
        {"the model, trimmed", std::string(kOnePhone), "R58M40ABCDE", "SM-A505F"},
        {"a phone that is gone", std::string(kOnePhone), "GONE", ""},
        {"a phone gone offline", R"({"devices": [{"serial": "R1", "state": "offline"}]})", "R1",
         ""},
        {"a phone that asks for permission",
         R"({"devices": [{"serial": "R1", "state": "unauthorized"}]})", "R1", ""},
        {"a run that printed nothing", silent_shell, "R1", ""},
        {"an error on standard output", error_on_stdout, "R1", ""},
        {"no model set", R"({"devices": [{"serial": "R1"}]})", "R1", ""},
    };
    for (const auto& c : cases) {
        phone(c.scenario);
        EXPECT_EQ(run(bridge.get_device_friendly_name(c.serial)), c.expected) << c.name;
    }
    // Takes away the simulator the loop installed, so the next call has no program to run.
    std::filesystem::remove(dir / "platform-tools" / "adb");
    EXPECT_EQ(run(bridge.get_device_friendly_name("R58M40ABCDE")), "") << "no adb at all";
}

TEST_F(BridgeTest, OnlineCheckComparesWholeSerials) {
    phone(
        R"({"devices": [{"serial": "R1"}], "wireless": {"connect": {"192.168.1.5:37123": "R1"}}})");
    run(runner.run_adb(std::nullopt, argv("connect", "192.168.1.5:37123"), 10));
    EXPECT_TRUE(run(bridge.is_device_online("192.168.1.5:37123")));
    // This address is the beginning of the one that is online, so a search for it within adb's
    // listing would wrongly succeed.
    EXPECT_FALSE(run(bridge.is_device_online("192.168.1.5:37")));
}

TEST_F(BridgeTest, PairingOutcomes) {
    struct Case {
        const char* name;
        // A JSON array of simulator faults, put into the common scenario; "[]" leaves the
        // simulator's own behaviour.
        std::string faults;
        std::string address;
        std::string code;
        std::string expected;
        // False where the input is refused before any adb process is started.
        bool runs_adb;
    };
    // The verdict is read from what adb prints. Capital letters do not matter, and blanks around
    // the address and code are trimmed. The words "Successfully paired" alone are not enough:
    // "Failed: Successfully paired but server returned..." has to end as a failure. Known failures
    // get their own advice, unknown ones carry adb's text as detail.
    const Case cases[] = {
        {"success", "[]", " 192.168.1.42:37123 ", " 123456 ",
         R"({"ok":true,"wirelessId":null,"error":null})", true},
        {"success in capital letters",
         R"([{"match": ["pair"], "action": "output", "stdout": "SUCCESSFULLY PAIRED TO 192.168.1.42:37123\n"}])",
         "192.168.1.42:37123", "123456", R"({"ok":true,"wirelessId":null,"error":null})", true},
        // Debian's adb 34 says the same for both.
        {"wrong code", "[]", "192.168.1.42:37123", "000000",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme olmadı: kod yanlış ya da bu adreste eşleştirme bekleyen bir telefon yok; telefonun eşleştirme ekranı açıkken oradaki adresi (ip:port) ve kodu kontrol edip yeniden dene ya da QR kodu yeniden okut."})",
         true},
        {"no phone waiting there", "[]", "192.168.1.99:37123", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme olmadı: kod yanlış ya da bu adreste eşleştirme bekleyen bir telefon yok; telefonun eşleştirme ekranı açıkken oradaki adresi (ip:port) ve kodu kontrol edip yeniden dene ya da QR kodu yeniden okut."})",
         true},
        // Google's adb.
        {"wrong code or dropped",
         R"([{"match": ["pair"], "action": "output", "stdout": "Failed: Wrong password or connection was dropped.\n"}])",
         "192.168.1.42:37123", "000000",
         R"({"ok":false,"wirelessId":null,"error":"Telefon eşleştirmeyi kabul etmedi: kodu kontrol edip telefonun eşleştirme ekranı açıkken yeniden dene ya da QR kodu yeniden okut."})",
         true},
        {"nothing listening",
         R"([{"match": ["pair"], "action": "output", "stdout": "Failed: Unable to start pairing client.\n"}])",
         "192.168.1.42:37123", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Bu adreste eşleştirme bekleyen bir telefon yok: telefonun eşleştirme ekranının açık olduğundan ve adresin (ip:port) o ekranda yazan adres olduğundan emin olup yeniden dene."})",
         true},
        {"address adb cannot read",
         R"([{"match": ["pair"], "action": "output", "stdout": "Invalid port while parsing address [192.168.1.42:99999]\n"}])",
         "192.168.1.42:99999", "123456",
         R"({"ok":false,"wirelessId":null,"error":"adb bu eşleştirme adresini okuyamadı: telefonun eşleştirme ekranında yazan adresi 192.168.1.42:37123 gibi ip:port biçiminde yaz."})",
         true},
        {"paired but the phone sent no guid",
         R"([{"match": ["pair"], "action": "output", "stdout": "Failed: Successfully paired but server returned unknown response=\u0002\n"}])",
         "192.168.1.42:37123", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme başarısız. Kod ve adresi kontrol et (telefon ekranı açık kalsın). Ayrıntı: Failed: Successfully paired but server returned unknown response=\u0002"})",
         true},
        {"a failure adb never printed before",
         R"([{"match": ["pair"], "action": "output", "stdout": "error: something new\n"}])",
         "192.168.1.42:37123", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme başarısız. Kod ve adresi kontrol et (telefon ekranı açık kalsın). Ayrıntı: error: something new"})",
         true},
        {"unclear output",
         R"([{"match": ["pair"], "action": "output", "stdout": "Enter pairing code: \n"}])",
         "192.168.1.42:37123", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme sonucu belirsiz: Enter pairing code:"})",
         true},
        {"address without a colon", "[]", "192.168.1.42", "123456",
         R"({"ok":false,"wirelessId":null,"error":"Eşleştirme adresi \"ip:port\" biçiminde olmalı (telefonun ekranında yazıyor)."})",
         false},
        {"empty code", "[]", "192.168.1.42:37123", "  ",
         R"({"ok":false,"wirelessId":null,"error":"Telefonun ekranındaki 6 haneli eşleştirme kodunu gir."})",
         false},
    };
    for (const auto& c : cases) {
        auto scenario = nlohmann::json::parse(kOnePhone);
        // The faults are parsed apart and then set in, so a case states only what differs from the
        // ordinary phone.
        scenario["faults"] = nlohmann::json::parse(c.faults);
        phone(scenario.dump());
        EXPECT_EQ(to_json(run(bridge.wireless_pair(c.address, c.code))).dump(), c.expected)
            << c.name;
        // An empty journal proves that the address without a colon and the blank code were turned
        // away without asking adb, which leaves even the version check out.
        EXPECT_EQ(!journal().empty(), c.runs_adb) << c.name;
    }
}

// Needs its own runtime and clock: the fixture's clock skips pauses by itself, while here the
// deadline must pass at a chosen moment, with adb still running.
TEST(BridgePairTimeout, TimedOutPairEndsInTheFailureTextWithNoDetail) {
    testing::TempDir dir;
    auto clock = std::make_shared<ManualClock>();  // advanced by hand past the 45 s deadline
    Runtime runtime(2, clock);
    AdbRunner runner(runtime, {.exe_dir = dir.path(), .search_path = (dir / "no-adb").string()});
    DeviceBridge bridge(runner, [](auto, auto, auto) { return std::nullopt; });
    // The simulated adb hangs for two seconds while the bridge's limit is 45 s on the manual
    // clock, so the test takes neither long nor relies on real time for the deadline.
    testing::install_phone_sim(
        dir.path(), R"({"faults": [{"match": ["pair"], "action": "hang", "seconds": 2}]})");
    std::promise<TaskOutcome<WirelessResult>> done;
    // Spawned and not run to its end, because this thread must stay free to move the clock while
    // the pairing waits.
    spawn(runtime, bridge.wireless_pair("192.168.1.42:37123", "123456"),
          [&](TaskOutcome<WirelessResult> r) { done.set_value(std::move(r)); });
    // The version check comes first and sleeps on the clock too: wait for the pair itself.
    auto pairing = [&] {
        // Both conditions are needed: the journal shows that the pair command has started, and a
        // sleeper shows that something is waiting on the clock. The quotes make the search match
        // the whole argument.
        return clock->sleepers() > 0 &&
               testing::sim_journal(dir.path()).find(R"("pair")") != std::string::npos;
    };
    // Waits in real time, at most 1000 times 5 ms, about five seconds, so a pair that never starts
    // cannot keep this loop going forever.
    for (int i = 0; i < 1000 && !pairing(); ++i)
        std::this_thread::sleep_for(5ms);
    // Moved any earlier, the clock would have used up the 45 s on the version check, and the
    // pairing would start with its full time still ahead.
    clock->advance(45s);
    auto r = done.get_future().get();
    ASSERT_TRUE(r);
    // The hanging adb printed nothing, so the message ends right after the label for the detail.
    EXPECT_EQ(r->error, std::optional<std::string>("Eşleştirme başarısız. Kod ve adresi kontrol et "
                                                   "(telefon ekranı açık kalsın). Ayrıntı: "));
}

// A typed address that does not answer is never passed off as the phone found instead: the
// answer names the phone it reached (its model, as the phone gives it, and its address), so the
// operator can confirm it or correct the address.
TEST_F(BridgeTest, ConnectFallsBackToTheNetworkLookupAndSaysWhichPhoneItReached) {
    struct Case {
        const char* name;
        const char* model;  // ro.product.model; nullptr: the phone gives none
        std::string phone;  // how the notice names the phone reached
    };
    const Case cases[] = {
        {"a model", "SM-A505F", "SM-A505F (192.168.1.42:41111)"},
        {"no model", nullptr, "192.168.1.42:41111"},
        {"a model with control characters", "Pixel\x1b[2J\n7", "Pixel\\u001b[2J (192.168.1.42:41111)"},
        {"a huge model", nullptr, std::string(64, 'M') + " (192.168.1.42:41111)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scenario = nlohmann::json::parse(
            R"({"devices": [{"serial": "R1"}], "wireless": {"connect": {"192.168.1.42:41111": "R1"}}})");
        if (c.model) scenario["devices"][0]["props"]["ro.product.model"] = c.model;
        if (std::string_view(c.name) == "a huge model")
            scenario["devices"][0]["props"]["ro.product.model"] = std::string(100000, 'M');
        phone(scenario.dump());
        // The cases share one scripted multicast, and the check for exactly one lookup below holds
        // only if the earlier questions are gone.
        multicast.clear();
        multicast.answer(std::string(kConnectService), {"192.168.1.42:41111"});
        auto r = run(bridge.wireless_connect(" 10.9.9.9:5555 "));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.wireless_id, std::optional<std::string>("192.168.1.42:41111"));
        // The address as it was tried, without the blanks that surrounded the typed one.
        EXPECT_EQ(r.instead_of, std::optional<std::string>("10.9.9.9:5555"));
        EXPECT_EQ(r.notice, std::optional<std::string>(
                                fmt::format(texts::kConnectedInstead, "10.9.9.9:5555", c.phone)));
        auto json = to_json(r);
        EXPECT_EQ(json["insteadOf"], "10.9.9.9:5555");
        EXPECT_EQ(json["notice"], *r.notice);
        auto lines = journal();
        // The typed address always has the first turn; the network is searched only after it has
        // failed.
        EXPECT_EQ(lines.front(), "connect 10.9.9.9:5555");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "disconnect 10.9.9.9:5555"), lines.end())
            << "a dead address is disconnected so adb stops retrying it";
        ASSERT_EQ(multicast.calls().size(), 1U);
        EXPECT_EQ(multicast.calls()[0].timeout, 2500ms);
    }
    // Without a typed address the phone found is the one asked for: nothing stands in for anything.
    phone(R"({"devices": [{"serial": "R1"}], "wireless": {"connect": {"192.168.1.42:41111": "R1"}}})");
    multicast.clear();
    multicast.answer(std::string(kConnectService), {"192.168.1.42:41111"});
    // The keys insteadOf and notice are left out altogether, not sent as null, so their presence
    // alone tells that another phone was reached.
    EXPECT_EQ(to_json(run(bridge.wireless_connect(""))).dump(),
              R"({"ok":true,"wirelessId":"192.168.1.42:41111","error":null})");
}

TEST_F(BridgeTest, EnableWirelessUsesTheRouteWhenWlanShowsNoAddress) {
    phone(R"({"devices": [{"serial": "R1", "wlan_ip": null, "route_src": "10.0.0.7"}]})");
    auto r = run(bridge.enable_wireless("R1"));
    // The phone listens on the address the route named; nothing answers there in this scenario.
    EXPECT_EQ(
        to_json(r).dump(),
        R"({"ok":false,"wirelessId":null,"error":"Kablosuz bağlantı kurulamadı. Telefon ve bilgisayarın AYNI Wi-Fi ağında olduğundan emin olup tekrar dene."})");
    auto lines = journal();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-s R1 shell ip route"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "connect 10.0.0.7:5555"), lines.end());
    // Subtracting the begin iterator gives positions in the journal, and the connect must sit
    // directly after the switch. The address is therefore found beforehand, while the cable
    // connection is still undisturbed.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "connect 10.0.0.7:5555") - lines.begin(),
              std::find(lines.begin(), lines.end(), "-s R1 tcpip 5555") - lines.begin() + 1)
        << "the phone is switched to TCP right before the connect";
}

TEST_F(BridgeTest, EnableWirelessOutcomes) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string expected;
        std::chrono::milliseconds paused;  // 2 s after tcpip, 1 s after the connect
    };
    const Case cases[] = {
        {"switched and connected", R"({"devices": [{"serial": "R1", "wlan_ip": "192.168.1.42"}]})",
         R"({"ok":true,"wirelessId":"192.168.1.42:5555","error":null})", 3000ms},
        {"tcpip answers only the port",
         R"({"devices": [{"serial": "R1", "wlan_ip": "192.168.1.42"}],
            "wireless": {"connect": {"192.168.1.42:5555": "R1"}},
            "faults": [{"match": ["tcpip"], "action": "output", "stdout": "5555\n"}]})",
         R"({"ok":true,"wirelessId":"192.168.1.42:5555","error":null})", 3000ms},
        {"connect does not come online",
         R"({"devices": [{"serial": "R1", "wlan_ip": "192.168.1.42"}],
            "faults": [{"match": ["connect"], "action": "output",
                        "stdout": "failed to connect to '192.168.1.42:5555': Connection refused\n"}]})",
         R"({"ok":false,"wirelessId":null,"error":"Kablosuz bağlantı kurulamadı. Telefon ve bilgisayarın AYNI Wi-Fi ağında olduğundan emin olup tekrar dene."})",
         3000ms},
        {"no Wi-Fi", R"({"devices": [{"serial": "R1", "wlan_ip": null, "route_src": null}]})",
         R"({"ok":false,"wirelessId":null,"error":"Telefon Wi-Fi'ye bağlı görünmüyor. Telefonu Wi-Fi'ye bağlayıp tekrar dene."})",
         0ms},
        {"mobile data and the hotspot listed before Wi-Fi",
         R"({"devices": [{"serial": "R1", "wlan_ip": "192.168.1.42", "mobile_ip": "10.81.4.17",
                          "hotspot_ip": "192.168.43.1"}]})",
         R"({"ok":true,"wirelessId":"192.168.1.42:5555","error":null})", 3000ms},
        {"mobile data and the hotspot, no Wi-Fi",
         R"({"devices": [{"serial": "R1", "wlan_ip": null, "route_src": null,
                          "mobile_ip": "10.81.4.17", "hotspot_ip": "192.168.43.1"}]})",
         R"({"ok":false,"wirelessId":null,"error":"Telefon Wi-Fi'ye bağlı görünmüyor. Telefonu Wi-Fi'ye bağlayıp tekrar dene."})",
         0ms},
        {"tcpip refused", R"({"devices": [{"serial": "R1", "wlan_ip": "192.168.1.42"}],
            "faults": [{"match": ["tcpip"], "action": "output", "stdout": "  error: closed\n"}]})",
         R"({"ok":false,"wirelessId":null,"error":"Kablosuz mod açılamadı: error: closed"})", 0ms},
    };
    for (const auto& c : cases) {
        phone(c.scenario);
        auto start = clock->now();
        EXPECT_EQ(to_json(run(bridge.enable_wireless("R1"))).dump(), c.expected) << c.name;
        // The pause tells how far the attempt got: 2 s plus 1 s whenever a connect was tried,
        // successful or not, and nothing if it stopped at the address or at tcpip.
        EXPECT_EQ(clock->now() - start, c.paused) << c.name;
    }
}

TEST_F(BridgeTest, QrPollPairsThenConnectsOnTheThirdAttempt) {
    phone(R"({"devices": [{"serial": "R1"}], "wireless": {
        "pair": {"address": "192.168.1.42:37123", "code": "PASSWORD2345", "serial": "R1"},
        "connect": {"192.168.1.42:41111": {"serial": "R1", "needs_pairing": true}}}})");
    // Stands for a phone that has scanned the QR code and now waits to be paired.
    multicast.answer(std::string(kPairingService), {"192.168.1.42:37123"});
    // Two windows without the phone and then the phone: a newly paired phone may take a while to
    // announce its connect service.
    multicast.answer_phones(std::string(kConnectService),
                            {{}, {}, {{"adb-R1-sim", "192.168.1.42:41111"}}});
    auto r = run(bridge.wireless_qr_poll("Tavelle-ABC234", "PASSWORD2345"));
    EXPECT_EQ(to_json(r).dump(), R"({"ok":true,"wirelessId":"192.168.1.42:41111","error":null})");
    auto calls = multicast.calls();
    // One lookup for the pairing service and three for the connect service, the last of which
    // hears the phone.
    ASSERT_EQ(calls.size(), 4U);
    // The name shown in the QR code is what the phone advertises while it waits, so asking for it
    // keeps other pairing phones out.
    EXPECT_EQ(calls[0].instance, std::optional<std::string>("Tavelle-ABC234"));
    EXPECT_EQ(calls[0].timeout, 1000ms);
    EXPECT_EQ(calls[1].timeout, 1200ms);
    // The connect service is asked for under the GUID adb printed.
    EXPECT_EQ(calls[1].instance, std::optional<std::string>("adb-R1-sim"));
    auto lines = journal();
    // The version comes first because an adb that is too old cannot pair. "mdns services" appears
    // twice, once for each window in which multicast heard nobody; the third window needs no
    // second source. The device listing then confirms that the connected phone is online.
    EXPECT_EQ(lines, (std::vector<std::string>{"version", "pair 192.168.1.42:37123 PASSWORD2345",
                                               "mdns services", "mdns services",
                                               "connect 192.168.1.42:41111", "devices -l"}));
}

TEST_F(BridgeTest, QrPollTriesFourteenConnectsThenGivesUp) {
    const std::string scenario = R"({"devices": [{"serial": "R1"}], "wireless": {
        "pair": {"address": "192.168.1.42:37123", "code": "PASSWORD2345", "serial": "R1"},
        "connect": {"192.168.1.42:41111": {"serial": "R1", "needs_pairing": true}}}})";
    const std::string gave_up =
        R"({"ok":false,"wirelessId":null,"error":"Eşleşti ama bağlanılamadı. Telefonda \"Kablosuz hata ayıklama\" açık mı?"})";
    const ScriptedMulticast::Heard none;
    const ScriptedMulticast::Heard dead = {{"adb-R1-sim", "192.168.1.42:40000"}};  // nobody there
    const ScriptedMulticast::Heard live = {{"adb-R1-sim", "192.168.1.42:41111"}};
    struct Case {
        const char* name;
        // An inner list is what one lookup hears, so an empty one is an attempt that sees no phone
        // and therefore makes no connect.
        std::vector<ScriptedMulticast::Heard> connect_service;  // one per attempt, last repeats
        std::string expected;
        std::size_t attempts;
        long connects;
        std::chrono::milliseconds paused;  // 300 ms before each look, 700 ms after each connect
    };
    // The pauses add up as 14 × 300 = 4200 ms if nothing is seen and 14 × 1000 = 14000 ms if a
    // dead address is tried each time. In the last case the second attempt sees nobody, so five
    // attempts make four connects: 1500 + 2800 = 4300 ms. The successful connect has its 700 ms
    // too, since the phone is checked only after it.
    const Case cases[] = {
        {"never visible", {none}, gave_up, 14, 0, 14 * 300ms},
        {"visible but never online", {dead}, gave_up, 14, 14, 14 * 1000ms},
        {"online at the fifth attempt",
         {dead, none, dead, dead, live},
         R"({"ok":true,"wirelessId":"192.168.1.42:41111","error":null})",
         5,
         4,
         5 * 300ms + 4 * 700ms},
    };
    for (const auto& c : cases) {
        phone(scenario);
        ScriptedMulticast network;
        network.answer(std::string(kPairingService), {"192.168.1.42:37123"});
        network.answer_phones(std::string(kConnectService), c.connect_service);
        // A new bridge for each case, so no pairing remembered from the case before can influence
        // which phone is taken.
        DeviceBridge qr(runner, network.lookup());
        auto start = clock->now();
        EXPECT_EQ(to_json(run(qr.wireless_qr_poll("Tavelle-ABC234", "PASSWORD2345"))).dump(),
                  c.expected)
            << c.name;
        EXPECT_EQ(clock->now() - start, c.paused) << c.name;
        // One pairing lookup plus one per attempt: 15 when the poll gives up, 6 when the fifth
        // attempt succeeds.
        EXPECT_EQ(network.calls().size(), 1 + c.attempts) << c.name;
        auto lines = journal();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const auto& l) { return l.starts_with("connect "); }),
                  c.connects)
            << c.name;
    }
}

// Two phones of a shop with wireless debugging on; R1 waits to pair at 192.168.1.42:37123.
constexpr std::string_view kTwoPhones = R"({
  "devices": [{"serial": "R1", "props": {"ro.product.model": "A"}},
              {"serial": "R2", "props": {"ro.product.model": "B"}}],
  "wireless": {"pair": {"address": "192.168.1.42:37123", "code": "123456", "serial": "R1"},
               "connect": {"192.168.1.42:41111": {"serial": "R1", "needs_pairing": true},
                           "192.168.1.77:39999": "R2"}}
})";
// The instance name is the one adb prints when R1 pairs, and the host is the one R1 paired from;
// together they identify the phone.
const MdnsAnswer kOurs{"adb-R1-sim", "192.168.1.42:41111"};
const MdnsAnswer kTheirs{"adb-R2-x7Kp2a", "192.168.1.77:39999"};
// Advertised under our GUID, but from another host: not the phone that paired.
const MdnsAnswer kOurNameElsewhere{"adb-R1-sim", "192.168.1.77:39999"};

TEST_F(BridgeTest, QrPollConnectsOnlyThePhoneThatPaired) {
    const std::vector<std::vector<MdnsAnswer>> orders = {
        {kTheirs, kOurs}, {kOurs, kTheirs}, {kOurNameElsewhere, kTheirs, kOurs}};
    for (const auto& heard : orders) {
        phone(kTwoPhones);
        ScriptedMulticast network;
        network.answer(std::string(kPairingService), {"192.168.1.42:37123"});
        network.answer_phones(std::string(kConnectService), {heard});
        DeviceBridge qr(runner, network.lookup());
        EXPECT_EQ(to_json(run(qr.wireless_qr_poll("Tavelle-ABC234", "123456"))).dump(),
                  R"({"ok":true,"wirelessId":"192.168.1.42:41111","error":null})")
            << heard.front().address;
        // It is not enough to end at the right phone; the other one must not even have been tried
        // on the way.
        EXPECT_EQ(calls_of("connect 192.168.1.77:39999"), 0) << heard.front().address;
    }
    // Only the other phone answers: no connect at all, and the poll says so in the end.
    phone(kTwoPhones);
    ScriptedMulticast network;
    network.answer(std::string(kPairingService), {"192.168.1.42:37123"});
    // One phone with the wrong name and one with the right name at the wrong host. Neither fits on
    // both counts, so the attempts run out without a connect.
    network.answer_phones(std::string(kConnectService), {{kTheirs, kOurNameElsewhere}});
    DeviceBridge qr(runner, network.lookup());
    EXPECT_EQ(run(qr.wireless_qr_poll("Tavelle-ABC234", "123456")).error,
              std::optional<std::string>(texts::kQrPairedNotConnected));
    auto lines = journal();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.starts_with("connect "); }),
              0);
}

TEST_F(BridgeTest, ConnectWithoutAnAddressNeverChoosesAmongSeveralPhones) {
    phone(kTwoPhones);
    // Both phones are heard in the same window. The bridge has no pairing to go by here, so
    // nothing favours either of them.
    multicast.answer_phones(std::string(kConnectService), {{kTheirs, kOurs}});
    EXPECT_EQ(run(bridge.wireless_connect("")).error,
              std::optional<std::string>(texts::kSeveralPhonesOnNetwork));
    // A typed address that does not answer, then the same two phones.
    EXPECT_EQ(run(bridge.wireless_connect("192.168.1.50:5555")).error,
              std::optional<std::string>(
                  fmt::format(texts::kTypedAddressSilentSeveralPhones, "192.168.1.50:5555")));
    auto lines = journal();
    // The first call left no line at all: with two phones heard it neither connects nor asks adb's
    // own service list. The three lines belong to the typed address alone, which is tried, found
    // not online and disconnected.
    EXPECT_EQ(lines, (std::vector<std::string>{"connect 192.168.1.50:5555", "devices -l",
                                               "disconnect 192.168.1.50:5555"}))
        << "neither phone was connected";
    // The same phone heard twice is one phone.
    phone(kTwoPhones);
    // The second answer repeats the name in capitals at the same address. Names are compared
    // without regard to case, so only one phone remains and it may be connected.
    multicast.answer_phones(std::string(kConnectService),
                            {{kTheirs, {"ADB-R2-X7KP2A", "192.168.1.77:39999"}}});
    EXPECT_EQ(run(bridge.wireless_connect("")).wireless_id,
              std::optional<std::string>("192.168.1.77:39999"));
}

TEST_F(BridgeTest, AfterACodePairingTheConnectTakesThatPhoneAlone) {
    phone(kTwoPhones);
    multicast.answer_phones(std::string(kConnectService), {{kTheirs, kOurNameElsewhere, kOurs}});
    // The pairing leaves its mark in the bridge: which phone it was, by name and host. The connect
    // that follows depends on that.
    ASSERT_TRUE(run(bridge.wireless_pair("192.168.1.42:37123", "123456")).ok);
    // Of the three answers only the last has both the paired name and the paired host. Without the
    // pairing this call would refuse to choose.
    EXPECT_EQ(run(bridge.wireless_connect("")).wireless_id,
              std::optional<std::string>("192.168.1.42:41111"));
    EXPECT_EQ(calls_of("connect 192.168.1.77:39999"), 0);
    // Connected: the pairing is done with, and two phones are two phones again.
    EXPECT_EQ(run(bridge.wireless_connect("")).error,
              std::optional<std::string>(texts::kSeveralPhonesOnNetwork));

    // Paired, but our phone does not answer: the other one is not taken instead.
    phone(kTwoPhones);
    // Only the other phone is heard. It is the sole candidate, and without the pairing it would
    // have been connected.
    multicast.answer_phones(std::string(kConnectService), {{kTheirs}});
    ASSERT_TRUE(run(bridge.wireless_pair("192.168.1.42:37123", "123456")).ok);
    EXPECT_EQ(
        run(bridge.wireless_connect("")).error,
        std::optional<std::string>(fmt::format(texts::kConnectFailed, texts::kPhoneNotOnNetwork)));
    EXPECT_EQ(calls_of("connect 192.168.1.77:39999"), 0);

    // A pairing nobody connected to is forgotten after ten minutes.
    clock->advance(std::chrono::minutes(10) + 1ms);
    EXPECT_EQ(run(bridge.wireless_connect("")).wireless_id,
              std::optional<std::string>("192.168.1.77:39999"));
}

// After a code pairing, a typed connect address that does not answer is not silently replaced
// by the paired phone either; a QR poll and a reboot's reconnect are no typed addresses.
TEST_F(BridgeTest, AfterACodePairingAWrongTypedAddressSaysSo) {
    phone(kTwoPhones);
    multicast.answer_phones(std::string(kConnectService), {{kTheirs, kOurs}});
    ASSERT_TRUE(run(bridge.wireless_pair("192.168.1.42:37123", "123456")).ok);
    // Right host but wrong port: R1 answers at 41111, not 5555. The result still says that another
    // address was used, even though it is the phone just paired.
    auto r = run(bridge.wireless_connect("192.168.1.42:5555"));
    EXPECT_EQ(r.wireless_id, std::optional<std::string>("192.168.1.42:41111"));
    EXPECT_EQ(r.instead_of, std::optional<std::string>("192.168.1.42:5555"));
    EXPECT_EQ(r.notice, std::optional<std::string>(fmt::format(
                            texts::kConnectedInstead, "192.168.1.42:5555", "A (192.168.1.42:41111)")));
    // The pairing narrows the fallback to R1; without it two phones would have been heard and none
    // connected.
    EXPECT_EQ(calls_of("connect 192.168.1.77:39999"), 0);
}

TEST_F(BridgeTest, ConnectFailureTextsNameWhatWasTried) {
    phone(R"({"devices": []})");
    // Both failures open with the same advice, and only the last sentence tells whether an address
    // had been typed.
    const std::string prefix =
        "Bağlanılamadı. Telefonun ve bilgisayarın AYNI Wi-Fi ağında olduğundan ve telefonda "
        "\"Kablosuz hata ayıklama\"nın AÇIK olduğundan emin ol. ";
    EXPECT_EQ(run(bridge.wireless_connect("")).error, prefix + "Telefon ağda bulunamadı.");
    EXPECT_EQ(run(bridge.wireless_connect("192.168.1.50")).error,
              prefix + "Ne yazdığın adres (192.168.1.50) ne de ağda bulunan adres yanıt verdi.");
    // With nothing from the multicast query, the adb server's list was asked each time.
    auto lines = journal();
    // One per call. An empty multicast window makes the bridge turn to adb's list before it gives
    // up, with or without a typed address.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mdns services"), 2);
}

TEST_F(BridgeTest, TypedAddressThatAnswersNeedsNoLookup) {
    phone(
        R"({"devices": [{"serial": "R1"}], "wireless": {"connect": {"192.168.1.42:41111": "R1"}}})");
    auto start = clock->now();
    auto r = run(bridge.wireless_connect(" 192.168.1.42:41111 "));
    EXPECT_EQ(to_json(r).dump(), R"({"ok":true,"wirelessId":"192.168.1.42:41111","error":null})");
    // The pause between the connect and the listing that confirms it. A multicast window would
    // have no part in this time.
    EXPECT_EQ(clock->now() - start, 1200ms);
    EXPECT_TRUE(multicast.calls().empty());
    EXPECT_EQ(journal(), (std::vector<std::string>{"connect 192.168.1.42:41111", "devices -l"}));
}

TEST_F(BridgeTest, FailedMulticastWorkerFallsBackToTheAdbServiceList) {
    // The entry has the form of adb's own list: instance, service type and address, separated by
    // tabs.
    phone(R"({"mdns_services": ["adb-R1-x\t_adb-tls-connect._tcp\t192.168.1.42:41111"]})");
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"throws", [] { throw std::runtime_error("no interfaces"); }},
        {"a socket error",
         [] { throw std::system_error(std::make_error_code(std::errc::network_unreachable)); }},
        {"throws something that is no exception", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        DeviceBridge failing(runner, [&c](auto, auto, auto) -> std::optional<std::string> {
            c.fail();
            return "10.0.0.1:1";
        });
        EXPECT_EQ(
            run(failing.lookup_mdns_service(std::string(kConnectService), std::nullopt, 2500ms)),
            std::optional<std::string>("192.168.1.42:41111"))
            << c.name;
    }
    // One question per case: the scenario is installed once before the loop, so the journal adds
    // up over all three.
    EXPECT_EQ(calls_of("mdns services"), 3);
}

TEST_F(BridgeTest, AdbTooOldToPairIsToldApart) {
    const std::string too_old(kAdbTooOldToPair);
    const std::string debian_29 =
        "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as "
        "/usr/lib/android-sdk/platform-tools/adb\n";
    struct Case {
        const char* name;
        std::optional<std::string> version;  // what `adb version` prints; nullopt: the sim's own
        bool pair_unknown;                   // `adb pair` answers "adb: unknown command pair"
        bool can_pair;
    };
    // The major number at the start of a "Version" line decides, and 30 is the first that can
    // pair: 29.0.6 is too old and 30.0.0 is not. Output of the 1.0.39 kind, with a Revision and no
    // Version line, is too old as well. If the version tells nothing, adb's answer to the pair
    // command decides, as "garbage" shows.
    const Case cases[] = {
        {"Debian's 29.0.6", debian_29, false, false},
        {"unreadable version, pair unknown", "garbage\n", true, false},
        {"older tools without a Version line",
         "Android Debug Bridge version 1.0.39\nRevision 3db08f2c6889-android\n", false, false},
        {"platform tools 35", std::nullopt, false, true},
        {"exactly 30", "Version 30.0.0-6374843\n", false, true},
        // Malformed answers tell nothing: the pairing itself goes ahead.
        {"empty", "", false, true},
        {"Version without a number", "Version \nVersion x.1\n", false, true},
        {"a number too long", "Version 12345678901234567890.0.1\n", false, true},
        {"Version mid-line", "adb Version 29.0.6\n", false, true},
        {"bytes that are not UTF-8",
         "Version \xff\xfe"
         "29\n",
         false, true},
    };
    for (const auto& c : cases) {
        auto scenario = nlohmann::json::parse(R"({
          "devices": [{"serial": "R1", "wlan_ip": "192.168.1.42"}],
          "wireless": {"pair": {"address": "192.168.1.42:37123", "code": "123456"},
                       "connect": {"192.168.1.42:41111": "R1"}}})");
        scenario["faults"] = nlohmann::json::array();
        if (c.version) {
            scenario["faults"].push_back(
                {{"match", {"version"}}, {"action", "output"}, {"stdout", *c.version}});
        }
        if (c.pair_unknown) {
            scenario["faults"].push_back({{"match", {"pair"}},
                                          {"action", "fail"},
                                          {"stderr", "adb: unknown command pair\n"}});
        }
        // The dump would throw on the case whose bytes are not UTF-8. With the replace handler
        // they become replacement characters, and the simulator still receives valid JSON.
        phone(scenario.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        // The bridge remembers what it learned about an adb program, so each case needs one that
        // has learned nothing yet.
        DeviceBridge fresh(runner, [](auto, auto, auto) { return std::nullopt; });

        // The order matters: the first pairing learns what adb can do, and the calls after it must
        // use that knowledge without asking again.
        auto paired = run(fresh.wireless_pair("192.168.1.42:37123", "123456"));
        auto again = run(fresh.wireless_pair("192.168.1.42:37123", "123456"));
        auto qr = run(fresh.wireless_qr_poll("Tavelle-ABC234", "PASSWORD2345"));
        auto found = run(fresh.wireless_connect(""));
        if (c.can_pair) {
            EXPECT_TRUE(paired.ok) << c.name << ": " << paired.error.value_or("");
            EXPECT_EQ(qr.error, std::optional<std::string>("QR henüz okutulmadı.")) << c.name;
            // One from the QR poll's search for a waiting phone and one from the connect without
            // an address; neither heard anyone by multicast.
            EXPECT_EQ(calls_of("mdns services"), 2) << c.name;
        } else {
            EXPECT_EQ(paired.error, too_old) << c.name;
            EXPECT_EQ(again.error, too_old) << c.name;
            EXPECT_EQ(qr.error, too_old) << c.name;
            // If the version already settles it, pair is never run. If only the pair command
            // reveals it, it has run once, and the second pairing and the QR poll rely on that
            // answer.
            EXPECT_EQ(calls_of("pair 192.168.1.42:37123 123456"), c.pair_unknown ? 1 : 0)
                << c.name << ": once adb said it cannot pair, it is not asked again";
            EXPECT_EQ(calls_of("mdns services"), 0) << c.name << ": only our own query is asked";
            // Connecting by address and switching a cable phone to Wi-Fi need no pairing.
            EXPECT_EQ(run(fresh.wireless_connect("192.168.1.42:41111")).wireless_id,
                      std::optional<std::string>("192.168.1.42:41111"))
                << c.name;
            EXPECT_EQ(run(fresh.enable_wireless("R1")).wireless_id,
                      std::optional<std::string>("192.168.1.42:5555"))
                << c.name;
        }
        EXPECT_FALSE(found.ok) << c.name;
        // Holds over the whole run of pairings, polls and connects above, so the check costs one
        // process and not one per command.
        EXPECT_EQ(calls_of("version"), 1) << c.name << ": asked once per adb program";
    }

    // Another program at the same path is asked anew: what counts is the path and the
    // modification time.
    DeviceBridge fresh(runner, [](auto, auto, auto) { return std::nullopt; });
    // The simulator is a link: remove it first, or the script would be written into it.
    std::filesystem::remove(dir / "platform-tools" / "adb");
    // A small shell script takes adb's place: it appends its arguments to a log beside itself,
    // claims version 29 and would accept any pairing, so a refusal can only come from the version.
    auto script = testing::install_fake_adb(
        dir.path(),
        "echo \"$@\" >> \"$0.log\"; case \"$1\" in version) echo 'Version 29.0.6-debian';; "
        "pair) echo \"Successfully paired to $2\";; esac");
    EXPECT_EQ(run(fresh.wireless_pair("192.168.1.42:37123", "123456")).error, too_old);
    testing::install_fake_adb(
        dir.path(),
        "echo \"$@\" >> \"$0.log\"; case \"$1\" in version) echo 'Version 31.0.3-7562133';; "
        "pair) echo \"Successfully paired to $2\";; esac");
    // Both scripts may be written within the same tick of the file system's clock. Moving the time
    // on by 5 s makes sure that the second one counts as a new program.
    std::filesystem::last_write_time(
        script, std::filesystem::last_write_time(script) + std::chrono::seconds(5));
    EXPECT_TRUE(run(fresh.wireless_pair("192.168.1.42:37123", "123456")).ok);
    // The log is a file of its own and survives the exchange of the script. The first program was
    // asked its version and nothing more; the second was asked anew and then paired.
    EXPECT_EQ(testing::read_file(script.string() + ".log"),
              "version\nversion\npair 192.168.1.42:37123 123456\n");
}

TEST_F(BridgeTest, QrPollBeforeTheScanAndWithAFailedPair) {
    phone(
        R"({"devices": [], "wireless": {"pair": {"address": "192.168.1.42:37123", "code": "RIGHT"}}})");
    // Nobody advertises a pairing yet, so the wrong password plays no part: the poll only says
    // that the code has not been scanned.
    EXPECT_EQ(run(bridge.wireless_qr_poll("Tavelle-ABC234", "WRONG")).error,
              std::optional<std::string>("QR henüz okutulmadı."));
    multicast.answer(std::string(kPairingService), {"192.168.1.42:37123"});
    // Now a phone is waiting, and the same password is actually tried and refused, which gives a
    // different answer.
    EXPECT_EQ(run(bridge.wireless_qr_poll("Tavelle-ABC234", "WRONG")).error,
              std::optional<std::string>(texts::kPairCodeOrAddressWrong));
    // adb's own words stay in the log.
    std::vector<std::string> logged;
    // The listener holds references to locals of this test, so it must be removed before they go
    // out of scope; the id is kept for that.
    auto id = run_log::facts().listen([&](std::string_view kind, const auto& fields) {
        if (kind == "diagnostic") logged.push_back(fields["line"].template get<std::string>());
    });
    phone(
        R"({"devices": [], "wireless": {"pair": {"address": "192.168.1.42:37123", "code": "RIGHT"}},
              "faults": [{"match": ["pair"], "action": "output", "stdout": "error: odd\n"}]})");
    EXPECT_EQ(run(bridge.wireless_qr_poll("Tavelle-ABC234", "WRONG")).error,
              std::optional<std::string>("Eşleştirme tamamlanamadı: error: odd"));
    run_log::facts().unlisten(id);
    // The logged command names the address but leaves out the password "WRONG" that was passed
    // with it.
    EXPECT_EQ(logged, std::vector<std::string>{"[pair] adb pair 192.168.1.42:37123: error: odd\n"});
}

TEST_F(BridgeTest, AdbServiceListAnswersWhenMulticastFindsNothing) {
    phone(R"({"mdns_services": [
        "adb-OTHER-x\t_adb-tls-pairing._tcp\t192.168.1.9:30000",
        "Tavelle-ABC234\t_adb-tls-pairing._tcp\t192.168.1.42:37123"]})");
    // The first entry has the right type but another name and is passed over. The name is matched
    // without regard to case: "tavelle-abc234" finds Tavelle-ABC234.
    EXPECT_EQ(
        run(bridge.lookup_mdns_service(std::string(kPairingService), "tavelle-abc234", 1000ms)),
        std::optional<std::string>("192.168.1.42:37123"));
    // With no name to match, the first entry of the type is taken.
    EXPECT_EQ(run(bridge.lookup_mdns_service(std::string(kPairingService), std::nullopt, 1000ms)),
              std::optional<std::string>("192.168.1.9:30000"));
}

}  // namespace
}  // namespace tavelle::adb

namespace tavelle {
namespace {

TEST(DeviceCommands, QrStartAnswersAFreshCodeInTheSameTurn) {
    testing::TempDir dir;
    // The multicast lookup finds nobody, so the application under test sends nothing onto the
    // network.
    App app({.exe_dir = dir.path(), .threads = 2, .multicast = [](auto, auto, auto) {
                 return std::nullopt;
             }});
    auto start = [&] {
        std::optional<CommandResult> r;
        // The callback fills a local variable, so the answer must arrive before call() returns;
        // the check that follows turns a late or failed answer into an exception.
        app.call("wireless_qr_start", nullptr, [&](CommandResult x) { r = std::move(x); });
        if (!r || !*r) throw std::runtime_error("wireless_qr_start must answer at once");
        return **r;
    };
    auto first = start();
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items())
        keys.push_back(key);
    // The order of the keys is compared as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"svg", "name", "password"}));
    EXPECT_TRUE(first["name"].get<std::string>().starts_with("Tavelle-"));
    EXPECT_EQ(first["password"].get<std::string>().size(), 12U);
    EXPECT_TRUE(first["svg"].get<std::string>().find("<svg") != std::string::npos);
    // A second start must differ from the first, or a phone still advertising the earlier name
    // could be mistaken for the new one.
    EXPECT_NE(start()["name"], first["name"]) << "each start makes a new pairing";
}

TEST(DeviceCommands, WirelessArgumentsAreCheckedBeforeAdbRuns) {
    testing::TempDir dir;
    App app({.exe_dir = dir.path(), .threads = 2, .multicast = [](auto, auto, auto) {
                 return std::nullopt;
             }});
    std::optional<CommandResult> r;
    // The code is passed as a number, as a caller might easily do. It is not converted: a code
    // such as 012345 would lose its leading zero that way.
    app.call("wireless_pair", {{"pairAddress", "1.2.3.4:5"}, {"code", 123456}},
             [&](CommandResult x) { r = std::move(x); });
    // The callback has to have run by the time call() returns, although a valid wireless_pair
    // would answer later.
    ASSERT_TRUE(r.has_value()) << "a rejected task command answers at once";
    // The message names the command, the argument and both types. No adb is installed in this
    // folder, so a call that got past the check would end in some other text.
    EXPECT_EQ(*r, std::unexpected(std::string(
                      "invalid args for command `wireless_pair`: argument `code`: expected a "
                      "string, got an integer")));
}

}  // namespace
}  // namespace tavelle
