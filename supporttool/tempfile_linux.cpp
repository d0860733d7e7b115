#include "supporttool/tempfile.h"

#include <unistd.h>

#include <cstdlib>

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace supporttool {

quoraxlib::tstring createTemporaryBeside(const quoraxlib::tstring& target) {
    const auto [directory, name] = quoraxlib::splitPath(target);
    std::string pattern = quoraxlib::toNarrow(quoraxlib::joinPath(directory, L"." + name + L".XXXXXX"), true);
    const int file = ::mkstemp(pattern.data());
    if (file < 0) {
        QLOG(L"Unable to create a file beside %s, %s.", target.c_str(), quoraxlib::systemErrorText().c_str());
        return quoraxlib::tstring();
    }
    ::close(file);
    return quoraxlib::toWide(pattern, true);
}

}  // namespace supporttool
