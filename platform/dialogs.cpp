#include "platform/dialogs.h"

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

#include <cwctype>

namespace desktop {

using quoraxlib::tstring;

ReplyArguments buildOpenReply(const DialogResult& result) {
    ReplyArguments arguments{result.chosen};
    if (result.chosen) {
        for (const tstring& path : result.paths)
            arguments.emplace_back(path);
    }
    return arguments;
}

ReplyArguments buildSaveReply(const DialogResult& result) {
    const bool success = result.chosen && !result.paths.empty();
    ReplyArguments arguments{success};
    if (success)
        arguments.emplace_back(result.paths.front());
    return arguments;
}

ReplyArguments buildSaveAllReply(const DialogResult& result) {
    if (!result.chosen || result.paths.empty())
        return {};
    return {true, result.paths.front()};
}

bool parseOpenFilenameResults(const std::vector<tstring>& chosen, bool allowMultiple, std::vector<tstring>& paths) {
    paths.clear();
    if (chosen.empty())
        return false;
    if (chosen.size() == 1) {
        QLOG(L"Single file format, p =  <%s>", chosen.front().c_str());
        paths.push_back(chosen.front());
        return true;
    }
    tstring folder = quoraxlib::splitPath(chosen.front()).first;
    QLOG(L"Multiple file format at directory, p =  <%s>", folder.c_str());
    if (!allowMultiple)
        return false;
    for (const tstring& path : chosen) {
        auto [directory, name] = quoraxlib::splitPath(path);
        // A selection may span folders (recent files); each new folder is logged as it starts.
        if (directory != folder) {
            folder = directory;
            QLOG(L"Multiple file format at directory, p =  <%s>", folder.c_str());
        }
        QLOG(L"Multiple file format at filename, p =  <%s>", name.c_str());
        paths.push_back(quoraxlib::joinPath(folder, name));
    }
    return true;
}

tstring saveExtension(const tstring& fileName) {
    const auto dot = fileName.rfind(L'.');
    return dot == tstring::npos ? tstring() : fileName.substr(dot + 1);
}

// A name only: the chooser resolves a suggested "../x" or "/abs/x" against the folder it shows,
// and a person who presses Return writes where the suggestion pointed.
tstring suggestedSaveName(const tstring& fileName) {
    const std::size_t slash = fileName.find_last_of(L"/\\");
    tstring name = slash == tstring::npos ? fileName : fileName.substr(slash + 1);
    if (name == L"." || name == L"..")
        name.clear();
    return name.substr(0, kFileNameBufferLength - 1);
}

std::vector<FileFilter> saveDialogFilters(const tstring& extension) {
    std::vector<FileFilter> filters;
    if (!extension.empty()) {
        // The toolkit's patterns are case-sensitive; the user expects "*.pdf" to show X.PDF.
        tstring pattern = L"*.";
        for (wchar_t c : extension) {
            const wchar_t lower = static_cast<wchar_t>(std::towlower(c));
            const wchar_t upper = static_cast<wchar_t>(std::towupper(c));
            if (lower != upper)
                pattern += tstring(L"[") + lower + upper + L"]";
            else if (c == L'*' || c == L'?' || c == L'[')
                pattern += tstring(L"[") + c + L"]";
            else
                pattern += c;
        }
        filters.push_back({extension + L" Files", pattern});
    }
    // "*" rather than "*.*": here a name without a dot is an ordinary file.
    filters.push_back({L"All Files", L"*"});
    return filters;
}

tstring withDefaultExtension(const tstring& path, const tstring& extension) {
    if (extension.empty())
        return path;
    const tstring name = quoraxlib::splitPath(path).second;
    if (name.empty() || name.find(L'.', 1) != tstring::npos)
        return path;
    return path + L"." + extension;
}

}  // namespace desktop
