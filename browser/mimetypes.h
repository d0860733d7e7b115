// The scheme's built-in MIME types by file extension.
#pragma once

#include <string>

namespace browser {

// The type for the text after the path's last "." (compared exactly, case-sensitive); empty when
// there is no ".", nothing follows it, or the extension is not known. Safe on any thread.
std::wstring mimeTypeForPath(const std::wstring& path);

}  // namespace browser
