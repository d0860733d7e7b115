#include "supporttool/logfilter.h"

namespace supporttool {

bool isLogFilePath(const quoraxlib::tstring& fullPath) {
    static const quoraxlib::tstring kMarker = L".log";
    const auto at = fullPath.find(kMarker);
    if (at == quoraxlib::tstring::npos)
        return false;
    const auto after = at + kMarker.size();
    return after == fullPath.size() || fullPath[after] == L'-';
}

}  // namespace supporttool
