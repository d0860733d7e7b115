// The menu bar's description and the support tool's command line.
#include "shell/MainWindowMenu.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/supporttoollaunch.h"
#include "tests/core/LogCapture.h"

using namespace shell;

namespace {

std::vector<std::string> menuLabels(const std::vector<MenuSpec>& menus) {
    std::vector<std::string> labels;
    for (const MenuSpec& menu : menus)
        labels.push_back(mnemonicLabel(menu.label));
    return labels;
}

const MenuSpec& menuNamed(const std::vector<MenuSpec>& menus, const std::wstring& label) {
    for (const MenuSpec& menu : menus) {
        if (menu.label == label)
            return menu;
    }
    throw std::runtime_error("no such menu");
}

TEST(MainMenu, DebugAddsTheDeveloperMenuBeforeHelp) {
    EXPECT_EQ(menuLabels(buildMainMenu(false, true)), (std::vector<std::string>{"_File", "_Help"}));
    const auto debugMenus = buildMainMenu(true, true);
    EXPECT_EQ(menuLabels(debugMenus), (std::vector<std::string>{"_File", "_Developer", "_Help"}));
    const MenuSpec& developer = menuNamed(debugMenus, L"&Developer");
    std::vector<int> commands;
    for (const MenuItemSpec& item : developer.items)
        commands.push_back(item.command);
    EXPECT_EQ(commands, (std::vector<int>{110, 111, 32773}));
}

TEST(MainMenu, ItemsHaveTheirCommandsAndCheckForUpdatesNeedsAnAddress) {
    for (bool hasUpdateUrl : {false, true}) {
        const auto menus = buildMainMenu(false, hasUpdateUrl);
        std::vector<std::tuple<int, std::string, bool>> items;
        for (const MenuSpec& menu : menus) {
            for (const MenuItemSpec& item : menu.items)
                items.emplace_back(item.command, mnemonicLabel(item.label), item.enabled);
        }
        EXPECT_EQ(items, (std::vector<std::tuple<int, std::string, bool>>{
                             {32771, "_Print...", true},
                             {105, "E_xit", true},
                             {32777, "_Troubleshooting...", true},
                             {32776, "Pavo _Support Web Site", true},
                             {32778, "_Check For Updates...", hasUpdateUrl},
                             {32779, "Credits", true},
                             {104, "_About ...", true},
                         }));
    }
}

TEST(MainMenu, MnemonicLabelsUseTheToolkitsMark) {
    const struct Case {
        const wchar_t* label;
        const char* expected;
    } cases[] = {{L"E&xit", "E_xit"},
                 {L"Credits", "Credits"},
                 {L"Tom && Jerry", "Tom & Jerry"},
                 {L"snake_case", "snake__case"},
                 {L"&", "_"}};
    for (const Case& c : cases)
        EXPECT_EQ(mnemonicLabel(c.label), c.expected);
}

TEST(SupportTool, CommandLineCarriesTheVerbAndTheWindowsCorners) {
    const struct Case {
        const wchar_t* verb;
        std::optional<WindowRect> window;
        std::vector<std::wstring> argv;
        const wchar_t* commandLine;
    } cases[] = {
        {L"zip-logs",
         WindowRect{100, 100, 1300, 900},
         {L"/opt/my pavo/pavo-support-tool", L"zip-logs", L"--parent-window", L"100", L"100", L"1300", L"900"},
         L"\"/opt/my pavo/pavo-support-tool\" zip-logs --parent-window 100 100 1300 900"},
        {L"delete-data",
         WindowRect{-1280, -20, 0, 1004},
         {L"/opt/my pavo/pavo-support-tool", L"delete-data", L"--parent-window", L"-1280", L"-20", L"0", L"1004"},
         L"\"/opt/my pavo/pavo-support-tool\" delete-data --parent-window -1280 -20 0 1004"},
        {L"delete-data",
         std::nullopt,
         {L"/opt/my pavo/pavo-support-tool", L"delete-data"},
         L"\"/opt/my pavo/pavo-support-tool\" delete-data"},
    };
    for (const Case& c : cases) {
        const SupportToolCommand command = buildSupportToolCommand(L"/opt/my pavo/pavo-support-tool", c.verb, c.window);
        EXPECT_EQ(command.argv, c.argv);
        EXPECT_EQ(command.commandLine, c.commandLine);
    }
}

TEST(SupportTool, AToolThatCannotStartIsReported) {
    LogCapture log;
    EXPECT_FALSE(AppStartSupportTool(buildSupportToolCommand(L"/nonexistent/pavo-support-tool", L"zip-logs", {})));
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Unable to start \"/nonexistent/pavo-support-tool\" zip-logs: ", 0), 0u) << texts[0];
}

TEST(SupportTool, ArgumentsReachTheToolAsGivenWithoutAShell) {
    LogCapture log;
    char pattern[] = "/tmp/pavo-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string marker = directory + "/$(touch injected)";
    // touch stands for the tool: through a shell the file's name would have been substituted.
    SupportToolCommand command{{L"/usr/bin/touch", quoraxlib::toWide(marker, true)}, L"touch"};
    ASSERT_TRUE(AppStartSupportTool(command));
    for (int i = 0; i < 500 && access(marker.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    unlink(marker.c_str());
    rmdir(pattern);
}

}  // namespace
