/*
 * Feeds literal `adb devices` listings to the parsing functions and checks what they make of them,
 * so adb itself is not run. One table of listings drives two parameterised tests: the first checks
 * the overall status, the second that the line-by-line listing and the grouping of lines into
 * phones agree with it. The serial numbers that phones reported are handed in as a lookup function
 * built from a map, which is how several lines can be joined into one phone. Later tests cover
 * single fields, JSON, the search for one serial, the model answer and busy phones. The tests
 * share constants and no changing state.
 */
#include "adb/devices.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core_texts.hpp"

namespace tavelle::adb {
namespace {

using State = DeviceStatus::State;

// Holds its own line end, so it is put in front of the result of lines() with +. Passed to lines()
// as a part, it would get a second line end and leave a blank line after the header.
constexpr std::string_view kHeader = "List of devices attached\n";
// The "usb:" field marks a line as a cable connection. The text before the padding becomes the
// device id and the text after "model:" the model, here "R58M40ABCDE" and "SM_A505F".
constexpr std::string_view kUsbLine =
    "R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F device:a50 "
    "transport_id:3";
// Has the product, model and device code of the cable line, but no "usb:" field and another
// serial, so nothing in the text proves that the two are one phone. That link comes from the
// serial-number map.
constexpr std::string_view kWifiSamePhone =
    "10.0.0.5:5555          device product:a50dd model:SM_A505F device:a50 transport_id:4";
// A second phone of the same model, another serial number.
constexpr std::string_view kTwinLine =
    "R58N77WXYZ             device usb:1-2 product:a50dd model:SM_A505F device:a50 "
    "transport_id:6";
// The phone's serial number is part of this name, but nothing is expected to read it out of there:
// without a lookup the line counts as a phone of its own, as the grouping test shows.
constexpr std::string_view kMdnsSamePhone =
    "adb-R58M40ABCDE-x2Fq._adb-tls-connect._tcp device product:a50dd model:SM_A505F device:a50 "
    "transport_id:8";
// The state word is "device", yet the line must be listed with an empty serial and as not usable,
// because there is no serial by which the phone could be named.
constexpr std::string_view kNoSerialLine =
    "(no serial number)     device usb:1-3 product:x1 model:X1 device:x1 transport_id:7";
// Differs from the cable line in model as well as serial, so it serves where a case needs two
// plainly different phones.
constexpr std::string_view kOtherPhone =
    "RZ8N91XYZ              device usb:1-2 product:beyond1lteeea model:SM_G973F "
    "device:beyond1 transport_id:5";

// What the phone of kUsbLine and kWifiSamePhone says on each.
const std::map<std::string, std::string, std::less<>> kSameNumbers = {
    {"R58M40ABCDE", "R58M40ABCDE"}, {"10.0.0.5:5555", "R58M40ABCDE"}};

// Ends each part with a line feed, the last one too, so lines({"a", ""}) gives "a\n\n". A closing
// "" thus stands for the blank line adb prints after its list. Cases that need CR LF spell out
// their text, as no CR is added here.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
        out += p;
        out += '\n';
    }
    return out;
}

// The serial numbers the phones reported, by adb serial.
using SerialNumbers = std::map<std::string, std::string, std::less<>>;

// The returned function keeps a reference to the map, not a copy, so the map must outlive it.
// Callers pass a named map or a field of the test parameter; a function kept after a temporary map
// is gone would read a destroyed object.
SerialNumberOf numbers_from(const SerialNumbers& numbers) {
    return [&numbers](std::string_view serial) -> std::optional<std::string> {
        // The map compares with std::less<>, so find() takes the string_view as it is, without
        // building a std::string for the lookup.
        auto it = numbers.find(serial);
        // No entry stands for a phone that has not been asked yet, while an entry with an empty
        // string stands for one that was asked and gave nothing. The table has rows for both, and
        // in both the line is not joined to another.
        if (it == numbers.end()) return std::nullopt;
        return it->second;
    };
}

// Rows fill this aggregate by position, so the order of the fields is part of the table. A new
// field fits best at the end with a default, or the existing rows have to be changed.
struct DeviceListCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::string output;
    State state;
    // Empty in the rows whose state is not Found: with several phones, for instance, none of them
    // is named.
    std::string device_id;
    // std::nullopt means that the status carries no model, as for the emulator line without a
    // "model:" field. The list of lines shows the same absence as an empty string.
    std::optional<std::string> model;
    // The rows together set the rule for joining lines: the same non-empty number, no difference
    // in model, and no second cable line. So "0123456789ABCDEF" reported for both an X1 and a Y2
    // still gives two phones, and so do two "usb:" lines with that number.
    SerialNumbers serial_numbers = {};
};

// GoogleTest finds this function through the namespace of DeviceListCase, so it has to stay beside
// the type. Without it, a failing row would be printed as the raw bytes of the struct instead of
// its name.
void PrintTo(const DeviceListCase& c, std::ostream* os) {
    *os << c.name;
}

// Two TEST_P bodies use this fixture, so a row added to the table runs through both: its state
// must fit the overall status as well as the number of usable lines and phones.
class DeviceListTest : public ::testing::TestWithParam<DeviceListCase> {};

TEST_P(DeviceListTest, Classifies) {
    const DeviceListCase& c = GetParam();
    // The busy fact is left at its default, so the rows describe listings where no phone is marked
    // as taken. The lookup refers into the test parameter, which GoogleTest keeps alive for the
    // whole test body.
    const DeviceStatus status =
        parse_device_list(c.output, DeviceFacts{.serial_number = numbers_from(c.serial_numbers)});
    // Compared by name, so that a failure shows words such as "Found" and "Waiting" rather than
    // the values of an enum.
    EXPECT_EQ(state_name(status.state), state_name(c.state));
    EXPECT_EQ(status.device_id, c.device_id);
    // Compares two optionals, so a status with an empty model string would fail a row that expects
    // std::nullopt.
    EXPECT_EQ(status.model, c.model);
}

// Beyond single states, the rows fix which one wins when lines differ: usable phones first, then
// Unauthorized, then NoPermission, then Offline. In the "Before" rows the losing line comes first
// in the text, so taking the first line's state would fail them. The header is not needed for a
// phone to be found, as the last row has none. "GarbageBytes" passes its length, 11, because the
// text begins with a NUL byte: built without a length, the string would be empty and the row would
// repeat "Empty".
INSTANTIATE_TEST_SUITE_P(
    AdbDevicesOutput, DeviceListTest,
    ::testing::Values(
        DeviceListCase{"Empty", "", State::Waiting, "", std::nullopt},
        DeviceListCase{"HeaderOnly", lines({"List of devices attached", ""}), State::Waiting, "",
                       std::nullopt},
        DeviceListCase{"DaemonStarting",
                       lines({"* daemon not running; starting now at tcp:5037",
                              "* daemon started successfully", "List of devices attached", ""}),
                       State::Waiting, "", std::nullopt},
        DeviceListCase{"FoundWithModel", std::string(kHeader) + lines({kUsbLine, ""}), State::Found,
                       "R58M40ABCDE", "SM_A505F"},
        DeviceListCase{"FoundWithoutModel",
                       lines({"List of devices attached",
                              "emulator-5554          device "
                              "transport_id:1",
                              ""}),
                       State::Found, "emulator-5554", std::nullopt},
        // The same phone over USB and over Wi-Fi (it said the same serial number on both): one
        // phone, named by the first line.
        DeviceListCase{"SamePhoneUsbFirst",
                       std::string(kHeader) + lines({kUsbLine, kWifiSamePhone, ""}), State::Found,
                       "R58M40ABCDE", "SM_A505F", kSameNumbers},
        DeviceListCase{"SamePhoneWifiFirst",
                       std::string(kHeader) + lines({kWifiSamePhone, kUsbLine, ""}), State::Found,
                       "10.0.0.5:5555", "SM_A505F", kSameNumbers},
        // Its Wi-Fi line twice more, by address and by its wireless-debugging service name.
        DeviceListCase{"SamePhoneThreeLines",
                       std::string(kHeader) + lines({kUsbLine, kWifiSamePhone, kMdnsSamePhone, ""}),
                       State::Found, "R58M40ABCDE", "SM_A505F",
                       {{"R58M40ABCDE", "R58M40ABCDE"},
                        {"10.0.0.5:5555", "R58M40ABCDE"},
                        {"adb-R58M40ABCDE-x2Fq._adb-tls-connect._tcp", "R58M40ABCDE"}}},
        // Model and device code alone never make two lines one phone.
        DeviceListCase{"SamePhoneNotYetAsked",
                       std::string(kHeader) + lines({kUsbLine, kWifiSamePhone, ""}),
                       State::MultipleDevices, "", std::nullopt},
        DeviceListCase{"SamePhoneOneLineAsked",
                       std::string(kHeader) + lines({kUsbLine, kWifiSamePhone, ""}),
                       State::MultipleDevices, "", std::nullopt, {{"10.0.0.5:5555", "R58M40ABCDE"}}},
        // A box of identical phones on a hub: one model, one device code, two serial numbers.
        DeviceListCase{"TwoPhonesOfOneModel",
                       std::string(kHeader) + lines({kUsbLine, kTwinLine, ""}),
                       State::MultipleDevices, "", std::nullopt,
                       {{"R58M40ABCDE", "R58M40ABCDE"}, {"R58N77WXYZ", "R58N77WXYZ"}}},
        DeviceListCase{"TwoPhonesOfOneModelNotAsked",
                       std::string(kHeader) + lines({kUsbLine, kTwinLine, ""}),
                       State::MultipleDevices, "", std::nullopt},
        // The twin on Wi-Fi beside the first on the cable.
        DeviceListCase{"TwinOnWifi",
                       std::string(kHeader) + lines({kUsbLine, kWifiSamePhone, ""}),
                       State::MultipleDevices, "", std::nullopt,
                       {{"R58M40ABCDE", "R58M40ABCDE"}, {"10.0.0.5:5555", "R58N77WXYZ"}}},
        // Cheap phones that share one serial number: two on the cable are still two (a phone has
        // one USB line), and so are two models with the same number.
        DeviceListCase{"SharedSerialNumberTwoCables",
                       std::string(kHeader) +
                           lines({"0123456789ABCDEF       device usb:1-1 product:x1 model:X1 "
                                  "device:x1 transport_id:1",
                                  "0123456789ABCDEF       device usb:1-2 product:x1 model:X1 "
                                  "device:x1 transport_id:2",
                                  ""}),
                       State::MultipleDevices, "", std::nullopt,
                       {{"0123456789ABCDEF", "0123456789ABCDEF"}}},
        DeviceListCase{"SharedSerialNumberTwoModels",
                       std::string(kHeader) +
                           lines({"192.168.1.7:5555       device product:x1 model:X1 device:x1 "
                                  "transport_id:1",
                                  "192.168.1.8:5555       device product:y2 model:Y2 device:y2 "
                                  "transport_id:2",
                                  ""}),
                       State::MultipleDevices, "", std::nullopt,
                       {{"192.168.1.7:5555", "0123456789ABCDEF"},
                        {"192.168.1.8:5555", "0123456789ABCDEF"}}},
        // A phone that gave no serial number (the map holds none) is a phone of its own.
        DeviceListCase{"EmptySerialNumber",
                       std::string(kHeader) + lines({kUsbLine, kWifiSamePhone, ""}),
                       State::MultipleDevices, "", std::nullopt,
                       {{"R58M40ABCDE", ""}, {"10.0.0.5:5555", ""}}},
        // A phone on the cable without a serial: adb prints "(no serial number)" in its place
        // (and pads it as a serial). It is no phone to name; alone, it is said so.
        DeviceListCase{"NoSerialNumberAlone", std::string(kHeader) + lines({kNoSerialLine, ""}),
                       State::NoSerialNumber, "", std::nullopt},
        DeviceListCase{"NoSerialNumberCrLf",
                       "List of devices attached\r\n(no serial number)     device usb:1-3 "
                       "product:x1 model:X1 device:x1 transport_id:7\r\n\r\n",
                       State::NoSerialNumber, "", std::nullopt},
        DeviceListCase{"NoSerialNumberShortListing",
                       "List of devices attached\n(no serial number)\tdevice\n\n",
                       State::NoSerialNumber, "", std::nullopt},
        DeviceListCase{"NoSerialNumberTwice",
                       std::string(kHeader) + lines({kNoSerialLine, kNoSerialLine, ""}),
                       State::NoSerialNumber, "", std::nullopt},
        // The same phone over Wi-Fi, or another: the one that can be named is found.
        DeviceListCase{"NoSerialNumberBesideWifi",
                       std::string(kHeader) + lines({kNoSerialLine, kWifiSamePhone, ""}),
                       State::Found, "10.0.0.5:5555", "SM_A505F"},
        DeviceListCase{"NoSerialNumberAsksForPermission",
                       lines({"List of devices attached",
                              "(no serial number)     unauthorized usb:1-3 transport_id:7", ""}),
                       State::Unauthorized, "", std::nullopt},
        DeviceListCase{"NoSerialNumberOffline",
                       lines({"List of devices attached",
                              "(no serial number)     offline usb:1-3 transport_id:7", ""}),
                       State::Offline, "", std::nullopt},
        // Cut before the state, or the words bent: no phone.
        DeviceListCase{"NoSerialNumberCut", lines({"List of devices attached", "(no serial", ""}),
                       State::Waiting, "", std::nullopt},
        DeviceListCase{"NoSerialNumberWithoutState",
                       lines({"List of devices attached", "(no serial number)", ""}),
                       State::Waiting, "", std::nullopt},
        DeviceListCase{"TwoPhonesByModel",
                       std::string(kHeader) + lines({kUsbLine, kOtherPhone, ""}),
                       State::MultipleDevices, "", std::nullopt},
        DeviceListCase{"TwoPhonesByWholeLine",
                       lines({"List of devices attached",
                              "emulator-5554          device "
                              "transport_id:1",
                              "emulator-5556          device transport_id:2", ""}),
                       State::MultipleDevices, "", std::nullopt},
        DeviceListCase{"Unauthorized",
                       lines({"List of devices attached", "SERIAL1 unauthorized", ""}),
                       State::Unauthorized, "", std::nullopt},
        DeviceListCase{
            "UnauthorizedBeforeOffline",
            lines({"List of devices attached", "10.0.0.5:5555          offline transport_id:4",
                   "0123456789ABCDEF       unauthorized usb:1-2 transport_id:5", ""}),
            State::Unauthorized, "", std::nullopt},
        // A phone this computer's user may not open, as adb 34 and adb 29 list it.
        DeviceListCase{"NoPermissionAdb34",
                       lines({"List of devices attached",
                              "RZ8N91XYZ              no permissions (missing udev rules? user is "
                              "in the plugdev group); see "
                              "[http://developer.android.com/tools/device.html] usb:1-2 "
                              "transport_id:6",
                              ""}),
                       State::NoPermission, "", std::nullopt},
        DeviceListCase{"NoPermissionAdb29UdevRules",
                       lines({"List of devices attached",
                              "RZ8N91XYZ              no permissions (user in plugdev group; are "
                              "your udev rules wrong?); see "
                              "[http://developer.android.com/tools/device.html] usb:1-2 "
                              "transport_id:6",
                              ""}),
                       State::NoPermission, "", std::nullopt},
        DeviceListCase{"NoPermissionAdb29NotInPlugdev",
                       lines({"List of devices attached",
                              "RZ8N91XYZ              no permissions (user ayse is not in the "
                              "plugdev group); see "
                              "[http://developer.android.com/tools/device.html] usb:1-2 "
                              "transport_id:6",
                              ""}),
                       State::NoPermission, "", std::nullopt},
        DeviceListCase{"NoPermissionShortListingCrLf",
                       "List of devices attached\r\n????????????\tno permissions (user in "
                       "plugdev group; are your udev rules wrong?); see "
                       "[http://developer.android.com/tools/device.html]\r\n\r\n",
                       State::NoPermission, "", std::nullopt},
        DeviceListCase{"UsableBesideNoPermission",
                       lines({"List of devices attached",
                              "RZ8N91XYZ              no permissions (missing udev rules? user is "
                              "in the plugdev group); see "
                              "[http://developer.android.com/tools/device.html] usb:1-2 "
                              "transport_id:6",
                              kUsbLine, ""}),
                       State::Found, "R58M40ABCDE", "SM_A505F"},
        DeviceListCase{"UnauthorizedBeforeNoPermission",
                       lines({"List of devices attached",
                              "RZ8N91XYZ              no permissions (user in plugdev group; are "
                              "your udev rules wrong?); see "
                              "[http://developer.android.com/tools/device.html] usb:1-2 "
                              "transport_id:6",
                              "0123456789ABCDEF       unauthorized usb:1-2 transport_id:5", ""}),
                       State::Unauthorized, "", std::nullopt},
        DeviceListCase{
            "NoPermissionBeforeOffline",
            lines({"List of devices attached", "10.0.0.5:5555          offline transport_id:4",
                   "RZ8N91XYZ              no permissions (user in plugdev group; are "
                   "your udev rules wrong?); see "
                   "[http://developer.android.com/tools/device.html] usb:1-2 "
                   "transport_id:6",
                   ""}),
            State::NoPermission, "", std::nullopt},
        DeviceListCase{"NoPermissionWordsElsewhereAreNoPhone",
                       lines({"List of devices attached", "adb: no permissions here", ""}),
                       State::Waiting, "", std::nullopt},
        DeviceListCase{"Offline",
                       lines({"List of devices attached",
                              "10.0.0.5:5555          offline transport_id:4", ""}),
                       State::Offline, "", std::nullopt},
        DeviceListCase{
            "UsableBesideUnauthorized",
            lines({"List of devices attached",
                   "0123456789ABCDEF       unauthorized usb:1-2 transport_id:5", kUsbLine, ""}),
            State::Found, "R58M40ABCDE", "SM_A505F"},
        // adb on Windows ends its lines with CR LF; the CR stays and counts as white space.
        DeviceListCase{"CrLf",
                       "List of devices attached\r\n"
                       "R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F "
                       "device:a50 transport_id:3\r\n"
                       "\r\n",
                       State::Found, "R58M40ABCDE", "SM_A505F"},
        // Plain `adb devices` on Windows: the CR after "device" is the white space that ends it.
        DeviceListCase{"CrLfStateLastOnTheLine",
                       "List of devices attached\r\nR58M40ABCDE\tdevice\r\n\r\n", State::Found,
                       "R58M40ABCDE", std::nullopt},
        DeviceListCase{"CrLfSamePhoneTwice",
                       "List of devices attached\r\n"
                       "10.0.0.5:5555          device product:a50dd model:SM_A505F device:a50 "
                       "transport_id:4\r\n"
                       "R58M40ABCDE            device usb:1-1 product:a50dd model:SM_A505F "
                       "device:a50 transport_id:3\r\n"
                       "\r\n",
                       State::Found, "10.0.0.5:5555", "SM_A505F", kSameNumbers},
        DeviceListCase{
            "BlankLines",
            std::string("\n\n") + std::string(kHeader) + "\n\n" + lines({kUsbLine, "", "", ""}),
            State::Found, "R58M40ABCDE", "SM_A505F"},
        // Malformed or unexpected text never yields a phone.
        DeviceListCase{"DeviceWordWithoutWhiteSpaceAround",
                       lines({"List of devices attached", "devices device:a50", "xdevice y"}),
                       State::Waiting, "", std::nullopt},
        DeviceListCase{"GarbageBytes", std::string("\0\xff\xfe device\x01", 11), State::Waiting, "",
                       std::nullopt},
        DeviceListCase{"InvalidUtf8InSerial", std::string("R58\xff\tdevice usb:1-1\n"),
                       State::Found, "R58\xff", std::nullopt}),
    [](const ::testing::TestParamInfo<DeviceListCase>& info) { return info.param.name; });

// Every phone listed, whatever its state: the usable ones are the very lines parse_device_list
// counts, so the phone it finds is the first usable one listed, and a list without a usable line
// lists none.
TEST_P(DeviceListTest, ListsAsUsableWhatItCounts) {
    const DeviceListCase& c = GetParam();
    std::vector<ListedDevice> usable;
    for (auto& device : listed_devices(c.output)) {
        // Moving the element out is possible because the loop runs over a temporary vector that
        // nobody reads afterwards. It is also why the output is parsed afresh for the grouping
        // instead of reusing this list.
        if (device.usable) usable.push_back(std::move(device));
    }
    // Gets the whole list, unusable lines included, so the grouping has to leave those out by
    // itself.
    const auto phones = phones_listed(listed_devices(c.output), numbers_from(c.serial_numbers));
    switch (c.state) {
        case State::Found:
            // ASSERT ends the test body here when no line is usable; an EXPECT would go on and
            // read usable[0] of an empty vector.
            ASSERT_FALSE(usable.empty());
            EXPECT_EQ(usable[0].serial, c.device_id);
            // The list writes a missing model as "" and the table as std::nullopt, so the expected
            // value is brought to the list's form first.
            EXPECT_EQ(usable[0].model, c.model.value_or(""));
            // Counts phones, not lines: "SamePhoneThreeLines" has three usable lines that must end
            // up in one group.
            EXPECT_EQ(phones.size(), 1u);
            break;
        case State::MultipleDevices:
            // Two usable lines alone do not make this state, since "SamePhoneUsbFirst" has two and
            // is Found. The number of groups is therefore checked as well.
            EXPECT_GE(usable.size(), 2u);
            EXPECT_GE(phones.size(), 2u);
            break;
        // Takes in the states without a phone to use, such as Waiting, Offline and NoSerialNumber.
        // A "(no serial number)" line with the state "device" must therefore not be usable, or
        // these checks fail.
        default:
            EXPECT_TRUE(usable.empty());
            EXPECT_TRUE(phones.empty());
    }
}

// What a line tells beside its serial: whether it is on the cable, its device code, and a serial
// adb does not know.
TEST(ListedPhones, CableDeviceCodeAndMissingSerial) {
    // Filled by position, with three bools in a row at the end: on the cable, without a serial,
    // usable. The compiler does not notice if two are swapped; the line without a serial, for
    // example, is true, true, false.
    struct Case {
        std::string line;
        std::string serial;
        std::string state;
        std::string device;
        bool usb;
        bool no_serial;
        bool usable;
    };
    const Case cases[] = {
        {std::string(kUsbLine), "R58M40ABCDE", "device", "a50", true, false, true},
        {std::string(kWifiSamePhone), "10.0.0.5:5555", "device", "a50", false, false, true},
        {std::string(kNoSerialLine), "", "device", "x1", true, true, false},
        {"(no serial number)     unauthorized usb:1-3 transport_id:7", "", "unauthorized", "",
         true, true, false},
        // macOS names the USB path by its location id.
        {"R1 device usb:336592896X product:a model:A device:a transport_id:1", "R1", "device", "a",
         true, false, true},
        // The word "usb:" inside another field, and a device code that ends another field, count
        // for nothing.
        {"R1 device product:usb:x model:A xdevice:b transport_id:1", "R1", "device", "", false,
         false, true},
        {"R1 device product:a model:A device: transport_id:1", "R1", "device", "", false, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto listed = listed_devices(std::string(kHeader) + c.line + "\n");
        // The header must be skipped although it has several words: read as a phone line, it would
        // give the serial "List" with the state "of" and a count of 2. The assertion also guards
        // the uses of listed[0] below.
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].serial, c.serial);
        // "(no serial number)" is three words but one column. The state is the word after the
        // whole phrase, "device" or "unauthorized", not "serial".
        EXPECT_EQ(listed[0].state, c.state);
        // The device code comes from the field that starts with "device:", not from the state word
        // "device". It is empty when the field is absent or has nothing after the colon.
        EXPECT_EQ(listed[0].device, c.device);
        EXPECT_EQ(listed[0].usb, c.usb);
        EXPECT_EQ(listed[0].no_serial, c.no_serial);
        EXPECT_EQ(listed[0].usable, c.usable);
    }
    // "(no" is no serial to look for, nor to wait for when offline.
    const std::string no_serial = std::string(kHeader) + lines({kNoSerialLine});
    EXPECT_FALSE(output_lists_online(no_serial, "(no"));
    // The line is listed with an empty serial, so a bare comparison of serials would match an
    // empty request. It must still be refused.
    EXPECT_FALSE(output_lists_online(no_serial, ""));
    // The first offline line has no serial to give back, so the search has to pass over it and
    // answer with the second.
    EXPECT_EQ(offline_serial(std::string(kHeader) +
                             lines({"(no serial number)     offline usb:1-3 transport_id:7",
                                    "10.0.0.5:5555          offline transport_id:4"})),
              "10.0.0.5:5555");
}

// Several lines at once: the phones, each with its lines, in the order of their first lines.
TEST(PhonesListed, GroupsTheLinesOfEachPhone) {
    // The positions matter for the expected groups: 0 is the Wi-Fi line, 1 the twin, 2 the line
    // without a serial, 3 the cable line, 4 the unauthorized one and 5 the service-name line.
    const auto listed = listed_devices(
        std::string(kHeader) + lines({kWifiSamePhone, kTwinLine, kNoSerialLine, kUsbLine,
                                      "RZ unauthorized usb:1-4 transport_id:9", kMdnsSamePhone}));
    const SerialNumbers numbers = {{"R58M40ABCDE", "R58M40ABCDE"},
                                   {"10.0.0.5:5555", "R58M40ABCDE"},
                                   {"R58N77WXYZ", "R58N77WXYZ"},
                                   {"adb-R58M40ABCDE-x2Fq._adb-tls-connect._tcp", "R58M40ABCDE"}};
    using Phones = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(phones_listed(listed, numbers_from(numbers)), (Phones{{0, 3, 5}, {1}}));
    EXPECT_EQ(phones_listed(listed, nullptr), (Phones{{0}, {1}, {3}, {5}}));
    EXPECT_TRUE(phones_listed({}, numbers_from(numbers)).empty());
}

TEST(ListedPhones, ReadsSerialStateAndModelAndSkipsTheRest) {
    auto phones = listed_devices(
        "* daemon started successfully\n"
        "List of devices attached\n"
        "R1  device usb:1-1 product:a50 model:SM_A505F device:a50 transport_id:3\n"
        "10.0.0.5:5555\tunauthorized transport_id:4\r\n"
        "lonely\n"
        "\n");
    // Six lines go in and two come out. The daemon message, the header and the blank line are not
    // phones, and "lonely" has no state after it, so it is dropped rather than listed with an
    // empty state.
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].serial, "R1");
    EXPECT_EQ(phones[0].state, "device");
    EXPECT_EQ(phones[0].model, "SM_A505F");
    EXPECT_EQ(phones[1].serial, "10.0.0.5:5555");
    EXPECT_EQ(phones[1].state, "unauthorized");
    // The line has no "model:" field, and its CR must not end up in any of the values.
    EXPECT_EQ(phones[1].model, "");
}

// Holds the list's idea of a usable line to the one the status uses, so that a phone is not
// offered by one and missed by the other.
TEST(ListedPhones, UsableOnlyByTheDeviceLineRule) {
    struct Case {
        std::string line;
        std::string serial;
        std::string state;
        std::string model;
        bool usable;
    };
    // The first three rows differ mainly in what follows "device": a space or a tab-separated line
    // with fields counts, but a line ending right after the word does not, since the line feed is
    // not part of the line.
    const Case cases[] = {
        {std::string(kUsbLine), "R58M40ABCDE", "device", "SM_A505F", true},
        {"R58M40ABCDE\tdevice usb:1-1 transport_id:1\r", "R58M40ABCDE", "device", "", true},
        // "device" last on its line, with no white space after it: no usable-device line, as
        // parse_device_list reads it, so no phone to set up either.
        {"R58M40ABCDE\tdevice", "R58M40ABCDE", "device", "", false},
        {"10.0.0.5:5555          offline transport_id:4", "10.0.0.5:5555", "offline", "", false},
        {"0123456789ABCDEF       unauthorized usb:1-2 transport_id:5", "0123456789ABCDEF",
         "unauthorized", "", false},
        {"RZ8N91XYZ              no permissions (user in plugdev group; are your udev rules "
         "wrong?); see [http://developer.android.com/tools/device.html] usb:1-2 transport_id:6",
         "RZ8N91XYZ", "no", "", false},
        // The first model field, as parse_device_list takes it.
        {"R1 device product:a model:FIRST model:SECOND device:a transport_id:1", "R1", "device",
         "FIRST", true},
        {"R1 bootloader model:ABC", "R1", "bootloader", "ABC", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto listed = listed_devices(std::string(kHeader) + c.line + "\n");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].serial, c.serial);
        // For a "no permissions" line the state is just its first word, "no". Code that looks for
        // the full phrase in this field would not find it.
        EXPECT_EQ(listed[0].state, c.state);
        EXPECT_EQ(listed[0].model, c.model);
        EXPECT_EQ(listed[0].usable, c.usable);
        // The bare line without a header is enough here, and the answer must equal the usable
        // flag. A serial that is listed but offline or unauthorized is thus not online.
        EXPECT_EQ(output_lists_online(c.line + "\n", c.serial), c.usable);
    }
    // One phone over USB and over Wi-Fi is listed under both serials.
    auto both = listed_devices(std::string(kHeader) + lines({kUsbLine, kWifiSamePhone}));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].serial, "R58M40ABCDE");
    EXPECT_EQ(both[1].serial, "10.0.0.5:5555");
    EXPECT_TRUE(both[0].usable && both[1].usable);
}

TEST(DeviceList, NoPermissionSaysWhatToDo) {
    // Called with the output alone, so no lookup and no busy check are given. The line has the
    // short tab-separated form without a "usb:" field, and it must still be recognised.
    const auto status = parse_device_list(
        "List of devices attached\nRZ8N91XYZ\tno permissions (user in plugdev group; are your "
        "udev rules wrong?); see [http://developer.android.com/tools/device.html]\n");
    EXPECT_EQ(status.message, texts::kNoUsbPermission);
}

TEST(DeviceList, NoSerialNumberSaysToUseWifi) {
    const auto status = parse_device_list(std::string(kHeader) + lines({kNoSerialLine}));
    // The state alone would not tell the user how to go on, so the message is compared with the
    // shared text constant; rewording that constant does not break the test.
    EXPECT_EQ(status.message, texts::kCableWithoutSerialNumber);
}

TEST(DeviceStatusJson, KeysInOrder) {
    struct Case {
        DeviceStatus status;
        const char* json;
    };
    const Case cases[] = {
        {{State::Found, "R58M40ABCDE", "SM_A505F", ""},
         R"({"state":"Found","deviceId":"R58M40ABCDE","model":"SM_A505F"})"},
        {{State::Found, "10.0.0.5:5555", std::nullopt, ""},
         R"({"state":"Found","deviceId":"10.0.0.5:5555","model":null})"},
        {{State::MultipleDevices, "", std::nullopt, ""}, R"({"state":"MultipleDevices"})"},
        {{State::Unauthorized, "", std::nullopt, ""}, R"({"state":"Unauthorized"})"},
        {{State::Offline, "", std::nullopt, ""}, R"({"state":"Offline"})"},
        {{State::Waiting, "", std::nullopt, ""}, R"({"state":"Waiting"})"},
        {{State::NoPermission, "", std::nullopt, "Telefona erişim yok."},
         R"({"state":"NoPermission","message":"Telefona erişim yok."})"},
        {{State::NoSerialNumber, "", std::nullopt, "Yalnızca Wi-Fi."},
         R"({"state":"NoSerialNumber","message":"Yalnızca Wi-Fi."})"},
        {{State::Error, "", std::nullopt, "adb bulunamadı"},
         R"({"state":"Error","message":"adb bulunamadı"})"},
    };
    for (const Case& c : cases) {
        // Compares the dumped text instead of the JSON values, because two objects with the same
        // keys in another order could compare as equal while their text differs.
        EXPECT_EQ(to_json(c.status).dump(), c.json);
    }
}

TEST(OutputListsOnline, ComparesTheWholeSerial) {
    // Only the first entry is usable; the other two are there to show that being listed is not
    // enough.
    const std::string out = lines({"List of devices attached",
                                   "192.168.1.5:37123      device product:a50dd model:SM_A505F "
                                   "device:a50 transport_id:7",
                                   "0123456789ABCDEF       unauthorized usb:1-2 transport_id:5",
                                   "10.0.0.9:5555          offline transport_id:8", ""});
    struct Case {
        const char* serial;
        bool online;
    };
    const Case cases[] = {
        {"192.168.1.5:37123", true},
        {"192.168.1.5:37", false},  // a prefix of the listed serial is another endpoint
        {"192.168.1.5:371234", false},
        {"192.168.1.5", false},
        {"0123456789ABCDEF", false},  // listed, but not usable
        {"10.0.0.9:5555", false},
        {"device", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_lists_online(out, c.serial), c.online) << c.serial;
    }
}

TEST(OutputListsOnline, CrLfAndIndentedLines) {
    // Spaces before the serial are skipped and a tab separates it from the state, so neither may
    // become part of the serial being compared.
    EXPECT_TRUE(output_lists_online(
        "List of devices attached\r\n  10.0.0.5:5555\tdevice product:a50dd\r\n\r\n",
        "10.0.0.5:5555"));
    // Empty output has no lines to search, and the answer is false rather than an error.
    EXPECT_FALSE(output_lists_online("", "10.0.0.5:5555"));
}

TEST(OfflineSerial, FirstOfflineLine) {
    struct Case {
        const char* output;
        std::optional<std::string> serial;
    };
    // With two offline lines the first one is the answer. Usable lines are not offered here, so a
    // list holding just a connected phone gives std::nullopt, as empty output does.
    const Case cases[] = {
        {"List of devices attached\n10.0.0.5:5555          offline transport_id:4\n"
         "10.0.0.6:5555          offline transport_id:5\n",
         "10.0.0.5:5555"},
        {"List of devices attached\r\n  10.0.0.5:5555\toffline\r\n", "10.0.0.5:5555"},
        {"List of devices attached\nR58M40ABCDE            device usb:1-1 transport_id:3\n",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offline_serial(c.output), c.serial) << c.output;
    }
}

TEST(ModelName, TheAnswersFirstLineTrimmed) {
    struct Case {
        const char* output;
        const char* model;
    };
    // Spaces at the ends and a CR are trimmed, but those inside stay: "  Pixel 7 Pro \r" becomes
    // "Pixel 7 Pro". Lines that begin with "error:" and the bracketed failure text are no model
    // and give an empty string, so a failed query is not shown as a phone's name.
    const Case cases[] = {
        {"SM-A505F\n", "SM-A505F"},
        {"  Pixel 7 Pro \r\n", "Pixel 7 Pro"},
        // A server that had to be started says so on standard error, after the answer.
        {"SM-A505F\r\n* daemon not running; starting now at tcp:5037\n* daemon started "
         "successfully\n",
         "SM-A505F"},
        {"error: device offline\n", ""},
        {"error: device 'R58M40ABCDE' not found\n", ""},
        {"[adb çıktı vermeden başarısız oldu, çıkış kodu: 1 - muhtemelen USB/kablosuz bağlantı "
         "aktarım sırasında koptu]",
         ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(model_name(c.output), c.model) << c.output;
}


// Phones another wizard is setting up are left out of the search: of several phones the free one
// is found; a busy phone alone is found as busy; other states of the free phones still show.
TEST(DeviceListBusy, FindsTheFreePhone) {
    // device_id is empty where no phone is to be named, and found_busy is true just in the rows
    // where the phone that was found is itself taken.
    struct Case {
        const char* name;
        std::string output;
        std::set<std::string> busy;
        State state;
        std::string device_id;
        bool found_busy;
    };
    const std::string two = std::string(kHeader) + lines({kUsbLine, kOtherPhone});
    // With one of two busy, leaving out R58M40ABCDE leaves one free phone, so the state is Found
    // and not MultipleDevices. With both busy, the first listed is reported and flagged. In the
    // last row the busy serial is offline, so the flag stays false: being busy counts for usable
    // phones.
    const Case cases[] = {
        {"nobody busy: two phones", two, {}, State::MultipleDevices, "", false},
        {"one of two busy", two, {"R58M40ABCDE"}, State::Found, "RZ8N91XYZ", false},
        {"both busy", two, {"R58M40ABCDE", "RZ8N91XYZ"}, State::Found, "R58M40ABCDE", true},
        {"the only phone busy", std::string(kHeader) + lines({kUsbLine}), {"R58M40ABCDE"},
         State::Found, "R58M40ABCDE", true},
        {"busy phone and one asking for permission",
         std::string(kHeader) + lines({kUsbLine, "RZ8N91XYZ unauthorized usb:1-2 transport_id:5"}),
         {"R58M40ABCDE"}, State::Unauthorized, "", false},
        {"a busy serial that is no device line", std::string(kHeader) + "R58M40ABCDE offline\n",
         {"R58M40ABCDE"}, State::Offline, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = parse_device_list(c.output, [&](std::string_view serial) {
            // The set has no transparent comparison, unlike SerialNumbers, and a string_view does
            // not turn into a std::string by itself, so the key is built explicitly.
            return c.busy.contains(std::string(serial));
        });
        EXPECT_EQ(state_name(status.state), state_name(c.state));
        EXPECT_EQ(status.device_id, c.device_id);
        EXPECT_EQ(status.busy, c.found_busy);
        if (status.state == State::Found) {
            // The key is present when the phone is busy and left out otherwise, so a reader has to
            // treat its absence as false.
            EXPECT_EQ(to_json(status).contains("busy"), c.found_busy);
        }
    }
}

// A phone is busy on every line: another wizard's run locks the serial it uses (the cable), and
// its Wi-Fi line is no free phone beside it.
TEST(DeviceListBusy, APhoneIsBusyOnAllItsLines) {
    const std::string output = std::string(kHeader) + lines({kUsbLine, kWifiSamePhone, kTwinLine});
    // A named variable, because the lookups built from it below hold a reference to it and must be
    // able to read it while the listing is parsed.
    const SerialNumbers numbers = {{"R58M40ABCDE", "R58M40ABCDE"},
                                   {"10.0.0.5:5555", "R58M40ABCDE"},
                                   {"R58N77WXYZ", "R58N77WXYZ"}};
    auto busy = [](std::set<std::string> serials) {
        // Captures the set by value, since the parameter is gone once the outer lambda returns. A
        // reference capture here would dangle by the time the parser asks about a serial.
        return [serials](std::string_view s) { return serials.contains(std::string(s)); };
    };
    auto status = parse_device_list(
        output, DeviceFacts{.busy = busy({"R58M40ABCDE"}), .serial_number = numbers_from(numbers)});
    EXPECT_EQ(state_name(status.state), "Found");
    EXPECT_EQ(status.device_id, "R58N77WXYZ");
    EXPECT_FALSE(status.busy);
    status = parse_device_list(output, DeviceFacts{.busy = busy({"R58M40ABCDE", "R58N77WXYZ"}),
                                                   .serial_number = numbers_from(numbers)});
    EXPECT_EQ(status.device_id, "R58M40ABCDE");
    EXPECT_TRUE(status.busy);
}

}  // namespace
}  // namespace tavelle::adb
