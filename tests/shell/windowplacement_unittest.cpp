// The saved window position: record bytes, registry reads and writes with their log lines, and
// keeping a window on a monitor.
#include "shell/windowplacement.h"

#include <gtest/gtest.h>

#include "app/programkey.h"
#include "quoraxlib/registry.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/TempHome.h"

using namespace shell;

namespace {

using Bytes = std::array<std::uint8_t, kPlacementSize>;

TEST(PlacementRecord, FieldsAreLittleEndian32BitValuesInOrder) {
    WindowPlacement placement;
    placement.showCommand = kShowMaximized;
    placement.minX = -1;
    placement.minY = -1;
    placement.maxX = -8;
    placement.maxY = 0x01020304;
    placement.normal = {100, 100, 1300, 900};
    const Bytes expected = {
        44,   0,    0,    0,     // length
        0,    0,    0,    0,     // flags
        3,    0,    0,    0,     // show command
        0xff, 0xff, 0xff, 0xff,  // minimised x
        0xff, 0xff, 0xff, 0xff,  // minimised y
        0xf8, 0xff, 0xff, 0xff,  // maximised x
        4,    3,    2,    1,     // maximised y
        100,  0,    0,    0,     // left
        100,  0,    0,    0,     // top
        0x14, 5,    0,    0,     // right 1300
        0x84, 3,    0,    0,     // bottom 900
    };
    EXPECT_EQ(encodePlacement(placement), expected);
    EXPECT_EQ(decodePlacement(expected), placement);
}

class SavedPosition : public ::testing::Test {
protected:
    static long writeRaw(const std::vector<std::uint8_t>& bytes) {
        quoraxlib::RegistryKey key;
        const long error = key.create(kProgramRegistryKey, quoraxlib::RegistryAccess::Write);
        return error ? error : key.writeBinary(L"WindowPosition", bytes.data(), bytes.size());
    }

    TempHome home_;
    LogCapture log_;
};

TEST_F(SavedPosition, ASavedPlacementReadsBackAsNormalOrMaximised) {
    const struct Case {
        std::uint32_t stored;
        std::uint32_t read;
    } cases[] = {
        {kShowNormal, kShowNormal}, {kShowMaximized, kShowMaximized}, {kShowMinimized, kShowNormal}, {9, kShowNormal}};
    for (const Case& c : cases) {
        WindowPlacement saved;
        saved.flags = 2;
        saved.showCommand = c.stored;
        saved.minX = 5;
        saved.minY = 6;
        saved.maxX = 7;
        saved.maxY = 8;
        saved.normal = {-1200, 20, 0, 820};
        AppSaveWindowPosition(saved);
        const std::optional<WindowPlacement> read = AppReadWindowPosition();
        ASSERT_TRUE(read) << c.stored;
        WindowPlacement expected;
        expected.showCommand = c.read;
        expected.maxX = 7;
        expected.maxY = 8;
        expected.normal = saved.normal;
        EXPECT_EQ(*read, expected) << c.stored;
    }
    EXPECT_TRUE(log_.texts().empty());
}

TEST_F(SavedPosition, WhatCannotBeReadIsLoggedAndGivesNothing) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Quorax\\Pavo";
    EXPECT_FALSE(AppReadWindowPosition());
    ASSERT_EQ(writeRaw(std::vector<std::uint8_t>(43, 1)), 0);
    EXPECT_FALSE(AppReadWindowPosition());
    ASSERT_EQ(writeRaw(std::vector<std::uint8_t>(45, 1)), 0);
    EXPECT_FALSE(AppReadWindowPosition());
    {
        quoraxlib::RegistryKey writer;
        ASSERT_EQ(writer.open(kProgramRegistryKey, quoraxlib::RegistryAccess::Write), 0);
        ASSERT_EQ(writer.writeDword(L"WindowPosition", 3), 0);
    }
    EXPECT_FALSE(AppReadWindowPosition());
    EXPECT_EQ(log_.texts(), (std::vector<std::string>{
                                "Unable to open registry key for read: " + key + ", error: 2",
                                "Unable to read saved window position, error 234",
                                "Unable to read saved window position, error 234",
                                "Unable to read saved window position, error 1630",
                            }));
}

TEST_F(SavedPosition, TheOldFourValuesAreDeletedAtEveryRead) {
    {
        quoraxlib::RegistryKey key;
        ASSERT_EQ(key.create(kProgramRegistryKey, quoraxlib::RegistryAccess::Write), 0);
        for (const wchar_t* name : {L"WindowTop", L"WindowLeft", L"WindowWidth", L"WindowHeight", L"MinimizeToTray"})
            ASSERT_EQ(key.writeDword(name, 10), 0);
    }
    AppReadWindowPosition();
    quoraxlib::RegistryKey key;
    ASSERT_EQ(key.open(kProgramRegistryKey, quoraxlib::RegistryAccess::Read), 0);
    std::uint32_t value = 0;
    for (const wchar_t* name : {L"WindowTop", L"WindowLeft", L"WindowWidth", L"WindowHeight"})
        EXPECT_EQ(key.readDword(name, value), quoraxlib::registry_error::kFileNotFound);
    EXPECT_EQ(key.readDword(L"MinimizeToTray", value), 0);
}

TEST_F(SavedPosition, AStoreThatCannotBeWrittenIsLogged) {
    // The registry store's top directory is a file, so no key can be made below it.
    TempHome::writeFile(home_.config() + "/Quorax/registry", "not a directory");
    AppSaveWindowPosition(WindowPlacement{});
    const auto texts = log_.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(
        texts[0].rfind("Unable to open registry key for write: HKEY_CURRENT_USER\\Software\\Quorax\\Pavo, error: ", 0),
        0u)
        << texts[0];
}

TEST(KeepOnScreen, AWindowOnNoMonitorMovesOntoTheNearestOne) {
    const std::vector<WindowRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    const struct Case {
        const char* name;
        WindowRect window;
        WindowRect expected;
    } cases[] = {
        {"inside", {100, 100, 1300, 900}, {100, 100, 1300, 900}},
        {"across both", {1800, 100, 2400, 700}, {1800, 100, 2400, 700}},
        {"partly off the top", {100, -50, 500, 300}, {100, -50, 500, 300}},
        {"right of everything", {4000, 100, 4600, 700}, {2600, 100, 3200, 700}},
        {"above the first", {200, -900, 800, -100}, {200, 0, 800, 800}},
        {"below the second", {2600, 1500, 3000, 1800}, {2600, 724, 3000, 1024}},
        {"below, nearer the first", {2000, 1500, 2400, 1800}, {1520, 780, 1920, 1080}},
        {"left, larger than the monitor", {-5000, 0, -2000, 2000}, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepOnScreen(c.window, monitors), c.expected) << c.name;
    EXPECT_EQ(keepOnScreen({4000, 0, 4100, 100}, {}), (WindowRect{4000, 0, 4100, 100}));
}

}  // namespace
