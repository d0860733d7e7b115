#include "shell/MainWindowMenu.h"

#include "quoraxlib/text.h"

namespace shell {

std::vector<MenuSpec> buildMainMenu(bool debug, bool hasUpdateUrl) {
    std::vector<MenuSpec> menus{
        {L"&File", {{command::kPrint, L"&Print...", true}, {command::kExit, L"E&xit", true}}},
        {L"&Help",
         {{command::kTroubleshooting, L"&Troubleshooting...", true},
          {command::kSupportWebSite, L"Pavo &Support Web Site", true},
          {command::kCheckForUpdates, L"&Check For Updates...", hasUpdateUrl},
          {command::kCredits, L"Credits", true},
          {command::kAbout, L"&About ...", true}}},
    };
    if (debug) {
        menus.insert(menus.end() - 1, MenuSpec{L"&Developer",
                                               {{command::kDeveloperTools, L"&HTML/JavaScript Developer Tools", true},
                                                {command::kReloadStartupPage, L"&Reload Startup Page", true},
                                                {command::kNetworkTest, L"&Network Test", true}}});
    }
    return menus;
}

std::string mnemonicLabel(const std::wstring& label) {
    std::wstring converted;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const wchar_t c = label[i];
        if (c == L'&' && i + 1 < label.size() && label[i + 1] == L'&') {
            converted += L'&';
            ++i;
        } else if (c == L'&') {
            converted += L'_';
        } else if (c == L'_') {
            converted += L"__";
        } else {
            converted += c;
        }
    }
    return quoraxlib::toNarrow(converted, true);
}

}  // namespace shell
