/*
 * Checks the window fitting arithmetic with fixed numbers. Each table row gives a window and a
 * monitor together with the resize and move that should come out, and one parameterised test runs
 * them all through fit_window. Normal windows are centred even when they fit, while maximised and
 * fullscreen ones are left alone if they fit and enough of them is visible. A separate test covers
 * usable_height, the limit that a window's height is cut to.
 */
#include "shell/geometry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavelle::shell {
namespace {

// In the expected result, std::nullopt for the resize or the move means that part of the window is
// left alone, which is a different answer from repeating its current value.
struct FitCase {
    std::string name;
    FitInput input;
    FitResult expected;
};

// The origin matters as much as the size: a centred position is relative to it, so a monitor at
// (1440, 100) shifts the expected point by that much.
MonitorInfo monitor(int x, int y, int width, int height, double scale = 1.0) {
    return {{x, y, width, height}, scale};
}

class FitWindow : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWindow, ResizesAndCentresAsExpected) {
    const FitCase& c = GetParam();
    const FitResult got = fit_window(c.input);
    EXPECT_EQ(got.resize, c.expected.resize);
    EXPECT_EQ(got.move, c.expected.move);
}

// In the first row the usable height is 900 - 48 = 852, and y is (900 - 852) / 2 = 24: centring
// uses the full monitor height, not the usable one. The visibility limit is 120 pixels on each
// axis. A window at (1320, 780) shows 1440 - 1320 = 120 by 900 - 780 = 120 and stays, while one
// showing only 100 pixels on either axis is centred.
const FitCase kCases[] = {
    {"RememberedTooLargeShrinksToUsableAreaAndCentres",
     {WindowMode::Normal, {1600, 1200}, Point{0, 0}, monitor(0, 0, 1440, 900)},
     {Size{1440, 852}, Point{0, 24}}},
    {"ScaleTwoReservesTwiceTheTaskbar",
     {WindowMode::Normal, {3000, 1800}, std::nullopt, monitor(0, 0, 2880, 1800, 2.0)},
     {Size{2880, 1704}, Point{0, 48}}},
    {"FractionalScaleRoundsTheReserve",  // 48 x 1.25 = 60
     {WindowMode::Normal, {2000, 1500}, std::nullopt, monitor(0, 0, 1920, 1200, 1.25)},
     {Size{1920, 1140}, Point{0, 30}}},
    {"NormalWindowThatFitsIsStillCentred",
     {WindowMode::Normal, {1000, 720}, Point{10, 10}, monitor(0, 0, 1440, 900)},
     {std::nullopt, Point{220, 90}}},
    {"CentredOnASecondMonitor",
     {WindowMode::Normal, {1000, 720}, std::nullopt, monitor(1440, 100, 1920, 1080)},
     {std::nullopt, Point{1440 + 460, 100 + 180}}},
    {"MaximisedThatFitsAndIsVisibleStays",
     {WindowMode::Maximized, {1440, 852}, Point{0, 0}, monitor(0, 0, 1440, 900)},
     {std::nullopt, std::nullopt}},
    {"FullscreenThatFitsAndIsVisibleStays",
     {WindowMode::Fullscreen, {1000, 800}, Point{100, 50}, monitor(0, 0, 1440, 900)},
     {std::nullopt, std::nullopt}},
    {"MaximisedButTooTallIsResizedAndCentred",
     {WindowMode::Maximized, {1440, 900}, Point{0, 0}, monitor(0, 0, 1440, 900)},
     {Size{1440, 852}, Point{0, 24}}},
    {"MaximisedWithUnknownPositionIsCentred",
     {WindowMode::Maximized, {1000, 720}, std::nullopt, monitor(0, 0, 1440, 900)},
     {std::nullopt, Point{220, 90}}},
    {"HundredPixelsShowingOnTheRightIsCentred",
     {WindowMode::Maximized, {1000, 720}, Point{1340, 0}, monitor(0, 0, 1440, 900)},
     {std::nullopt, Point{220, 90}}},
    {"HundredPixelsShowingAtTheTopIsCentred",
     {WindowMode::Maximized, {1000, 720}, Point{0, -620}, monitor(0, 0, 1440, 900)},
     {std::nullopt, Point{220, 90}}},
    {"ExactlyTheMinimumOverlapStays",
     {WindowMode::Maximized, {1000, 720}, Point{1320, 780}, monitor(0, 0, 1440, 900)},
     {std::nullopt, std::nullopt}},
    {"OverlapCountsTheFullMonitorHeightNotTheUsableOne",  // 900 - 780 = 120 visible
     {WindowMode::Fullscreen, {1000, 720}, Point{0, 780}, monitor(0, 0, 1440, 900)},
     {std::nullopt, std::nullopt}},
    {"EntirelyOffTheMonitorIsCentred",
     {WindowMode::Maximized, {1000, 720}, Point{-5000, -5000}, monitor(0, 0, 1440, 900)},
     {std::nullopt, Point{220, 90}}},
    {"OnlyTheTooLargeSideShrinks",
     {WindowMode::Normal, {1200, 1000}, std::nullopt, monitor(0, 0, 1440, 900)},
     {Size{1200, 852}, Point{120, 24}}},
    {"MonitorSmallerThanTheReserveGivesZeroHeight",
     {WindowMode::Normal, {1000, 720}, std::nullopt, monitor(0, 0, 1440, 40)},
     {Size{1000, 0}, Point{220, 20}}},
    {"NoMonitorChangesNothing",
     {WindowMode::Normal, {5000, 5000}, std::nullopt, std::nullopt},
     {std::nullopt, std::nullopt}},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// a new row must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, FitWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(UsableHeight, NeverBelowZero) {
    EXPECT_EQ(usable_height(monitor(0, 0, 1440, 900)), 852);
    EXPECT_EQ(usable_height(monitor(0, 0, 2880, 1800, 2.0)), 1704);
    // 10 - 48 would be -38; the result stops at 0 so that no negative height reaches a resize.
    EXPECT_EQ(usable_height(monitor(0, 0, 800, 10)), 0);
}

}  // namespace
}  // namespace tavelle::shell
