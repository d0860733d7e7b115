// The monitor the dialog goes to and where on it.
#include <gtest/gtest.h>

#include <climits>

#include "supporttool/placement.h"
#include "supporttool/resources.h"

using namespace supporttool;

namespace {

// Two side by side, the second one taller and to the right; a third far below both.
const std::vector<ScreenRect> kMonitors = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1440}, {0, 3000, 800, 600}};

struct MonitorCase {
    const char* label;
    ParentRect parent;
    int primary;
    int expected;
};

const MonitorCase kMonitorCases[] = {
    {"AllZeroTakesPrimary", {0, 0, 0, 0}, 1, 1},
    {"AllZeroPrimaryOutOfRange", {0, 0, 0, 0}, 7, 0},
    {"Inside", {100, 100, 900, 700}, 1, 0},
    {"InsideSecond", {2000, 0, 2600, 500}, 0, 1},
    {"LargerShareWins", {1500, 100, 2500, 700}, 0, 1},
    {"SmallerShareLoses", {1000, 100, 2100, 700}, 1, 0},
    {"OffScreenRight", {5000, 100, 5400, 400}, 0, 1},
    {"OffScreenBelow", {100, 4000, 300, 4200}, 0, 2},
    {"OffScreenAbove", {100, -900, 400, -500}, 0, 0},
    {"ReversedEdges", {2600, 500, 2000, 0}, 0, 1},
    {"PointOnSecond", {2100, 100, 2100, 100}, 0, 1},
    {"ExtremeValues", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 2, 0},
};

class NearestMonitor : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(NearestMonitor, ChoosesByOverlapThenDistance) {
    const MonitorCase& c = GetParam();
    EXPECT_EQ(nearestMonitor(kMonitors, c.primary, c.parent), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Parents, NearestMonitor, ::testing::ValuesIn(kMonitorCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NearestMonitor, NoneWithoutMonitors) {
    EXPECT_EQ(nearestMonitor({}, 0, {0, 0, 0, 0}), -1);
    EXPECT_EQ(nearestMonitor({}, 0, {1, 2, 3, 4}), -1);
}

TEST(CentreIn, CentresWithHalvesRoundedTowardZero) {
    struct Case {
        ScreenRect work;
        int width, height;
        ScreenPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 1280, 1024}, 463, 230, {408, 397}},
        {{0, 0, 1920, 1040}, 464, 231, {728, 404}},
        {{1920, -200, 1280, 1400}, 463, 230, {2328, 385}},
        // Larger than the work area: the halves are negative and still round toward zero.
        {{0, 0, 300, 200}, 463, 231, {-81, -15}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centreIn(c.work, c.width, c.height), c.expected) << c.work.x << "," << c.work.y;
}

TEST(DialogUnits, GiveTheTemplatesPixelSize) {
    EXPECT_EQ(unitsToPixelsX(kDialogSize.width), 463);
    EXPECT_EQ(unitsToPixelsY(kDialogSize.height), 230);
}

}  // namespace
