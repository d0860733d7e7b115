// The minimise-to-tray preference in the registry store, with its log lines.
#include "app/minimizetotray.h"

#include <gtest/gtest.h>

#include "app/programkey.h"
#include "quoraxlib/registry.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/TempHome.h"

namespace {

const std::string kKey = "HKEY_CURRENT_USER\\Software\\Quorax\\Pavo";

class MinimizeToTray : public ::testing::Test {
protected:
    static void createKey() {
        quoraxlib::RegistryKey key;
        ASSERT_EQ(key.create(kProgramRegistryKey, quoraxlib::RegistryAccess::Write), 0);
    }

    TempHome home_;
    LogCapture log_;
};

TEST_F(MinimizeToTray, WithoutTheKeyNothingIsStoredAndReadingIsOff) {
    AppRegSetMinimizeToTray(true);
    EXPECT_FALSE(AppRegGetMinimizeToTray());
    EXPECT_EQ(log_.texts(), (std::vector<std::string>{
                                "Unable to open registry key " + kKey + " to save minimize to tray value, error 2.",
                                "Unable to open registry key " + kKey + " to load minimize to tray value, error 2.",
                            }));
}

TEST_F(MinimizeToTray, ValuesRoundTripAsOneAndZero) {
    createKey();
    for (bool value : {true, false, true}) {
        AppRegSetMinimizeToTray(value);
        EXPECT_EQ(AppRegGetMinimizeToTray(), value);
        quoraxlib::RegistryKey key;
        ASSERT_EQ(key.open(kProgramRegistryKey, quoraxlib::RegistryAccess::Read), 0);
        std::uint32_t stored = 7;
        ASSERT_EQ(key.readDword(L"MinimizeToTray", stored), 0);
        EXPECT_EQ(stored, value ? 1u : 0u);
    }
    EXPECT_TRUE(log_.texts().empty());
}

TEST_F(MinimizeToTray, AMissingOrWronglyTypedValueReadsAsOff) {
    createKey();
    EXPECT_FALSE(AppRegGetMinimizeToTray());
    {
        quoraxlib::RegistryKey key;
        ASSERT_EQ(key.open(kProgramRegistryKey, quoraxlib::RegistryAccess::Write), 0);
        ASSERT_EQ(key.writeString(L"MinimizeToTray", L"1"), 0);
    }
    EXPECT_FALSE(AppRegGetMinimizeToTray());
    {
        quoraxlib::RegistryKey key;
        ASSERT_EQ(key.open(kProgramRegistryKey, quoraxlib::RegistryAccess::Write), 0);
        ASSERT_EQ(key.writeDword(L"MinimizeToTray", 42), 0);
    }
    EXPECT_TRUE(AppRegGetMinimizeToTray());
    EXPECT_EQ(log_.texts(), (std::vector<std::string>{
                                "Unable to read registry value of " + kKey + "\\MinimizeToTray, error 2.",
                                "Unable to read registry value of " + kKey + "\\MinimizeToTray, error 1630.",
                            }));
}

}  // namespace
