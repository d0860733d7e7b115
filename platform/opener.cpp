#include "platform/opener.h"

#include <algorithm>
#include <cwctype>

namespace desktop {

bool isExternalBrowserUrl(const quoraxlib::tstring& url) {
    const auto colon = url.find(L':');
    if (colon == quoraxlib::tstring::npos)
        return false;
    quoraxlib::tstring scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return scheme == L"http" || scheme == L"https" || scheme == L"mailto";
}

}  // namespace desktop
