// The main window's menu bar as data: menus, items, command identifiers and which items are
// greyed. The toolkit code builds the real menus from it.
#pragma once

#include <string>
#include <vector>

namespace shell {

namespace command {
inline constexpr int kAbout = 104;
inline constexpr int kExit = 105;
inline constexpr int kDeveloperTools = 110;
inline constexpr int kReloadStartupPage = 111;
inline constexpr int kPrint = 32771;
inline constexpr int kNetworkTest = 32773;
inline constexpr int kSupportWebSite = 32776;
inline constexpr int kTroubleshooting = 32777;
inline constexpr int kCheckForUpdates = 32778;
inline constexpr int kCredits = 32779;
}  // namespace command

// The argument of "Pavo.NetworkTest.Request".
inline constexpr int kNetworkTestValue = 63;

// The maker's pages that the Help menu opens.
inline constexpr wchar_t kSupportWebSiteUrl[] = L"https://www.quorax.com/pavo/support";
inline constexpr wchar_t kCreditsUrl[] = L"https://www.quorax.com/pavo/credits";

struct MenuItemSpec {
    int command;
    std::wstring label;  // "&" marks the mnemonic
    bool enabled;
};

struct MenuSpec {
    std::wstring label;
    std::vector<MenuItemSpec> items;
};

// File and Help; with debug a Developer menu before Help. "&Check For Updates..." is greyed
// without an update address. The network test, which has no item of its own elsewhere, sits
// in the Developer menu.
std::vector<MenuSpec> buildMainMenu(bool debug, bool hasUpdateUrl);

// The toolkit's form of a label: "&" becomes the mnemonic mark "_", a literal "_" is doubled.
std::string mnemonicLabel(const std::wstring& label);

}  // namespace shell
