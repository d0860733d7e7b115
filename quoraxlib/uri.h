// A parsed URI reference (RFC 3986) over liburiparser's wide-character interface.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "quoraxlib/text.h"

struct UriUriStructW;

namespace quoraxlib {

class Uri {
public:
    Uri();
    ~Uri();
    Uri(const Uri&) = delete;
    Uri& operator=(const Uri&) = delete;

    // True only when the whole text is a URI reference; otherwise the object is reset.
    bool parse(const tstring& text);
    void reset();
    bool isParsed() const { return parsed_; }

    // Raw, still percent-encoded segments.
    std::vector<tstring> pathSegments() const;
    // The segments joined with "/", without a leading "/".
    tstring path() const;
    // Decoded value of the last pair with that key ("+" read as a space).
    tstring queryValue(const tstring& key, const tstring& defaultValue);

    // Percent escapes decoded; "+" and malformed escapes stay as they are.
    static tstring unescape(const tstring& text);

private:
    void dissectQuery();

    bool parsed_ = false;
    tstring source_;  // the parse result points into it
    std::unique_ptr<UriUriStructW> uri_;
    std::map<tstring, tstring> query_;
    bool queryDissected_ = false;
};

}  // namespace quoraxlib
