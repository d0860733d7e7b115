// The scheme's built-in MIME types by file extension.
#pragma once

#include <string>

namespace browser {

// The type for the text after the path's last "." (compared exactly, case-sensitive); empty when
// there is no ".", nothing follows it, or the extension is not known. Safe on any thread.
std::wstring mimeTypeForPath(const std::wstring& path);

// True for a bare "type/subtype" of token characters (RFC 9110): no parameters, spaces, line
// breaks or anything else a Content-Type header must not be given from an address.
bool isMimeTypeToken(const std::wstring& text);

}  // namespace browser
