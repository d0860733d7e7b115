#include "quoraxlib/uri.h"

#include <uriparser/Uri.h>

namespace quoraxlib {

namespace {

tstring rangeText(const UriTextRangeW& range) {
    if (!range.first || !range.afterLast)
        return tstring();
    return tstring(range.first, range.afterLast);
}

}  // namespace

Uri::Uri() : uri_(std::make_unique<UriUriW>()) {}

Uri::~Uri() {
    reset();
}

void Uri::reset() {
    if (parsed_)
        uriFreeUriMembersW(uri_.get());
    *uri_ = UriUriW{};
    parsed_ = false;
    source_.clear();
    query_.clear();
    queryDissected_ = false;
}

bool Uri::parse(const tstring& text) {
    reset();
    source_ = text;
    const wchar_t* errorPos = nullptr;
    const wchar_t* first = source_.c_str();
    const wchar_t* afterLast = first + source_.size();
    if (uriParseSingleUriExW(uri_.get(), first, afterLast, &errorPos) != URI_SUCCESS) {
        // The parser frees its own partial result on failure.
        *uri_ = UriUriW{};
        source_.clear();
        return false;
    }
    parsed_ = true;
    return true;
}

std::vector<tstring> Uri::pathSegments() const {
    std::vector<tstring> segments;
    if (!parsed_)
        return segments;
    for (const UriPathSegmentW* segment = uri_->pathHead; segment; segment = segment->next)
        segments.push_back(rangeText(segment->text));
    return segments;
}

tstring Uri::path() const {
    return joinStrings(L"/", pathSegments());
}

void Uri::dissectQuery() {
    queryDissected_ = true;
    if (!uri_->query.first || uri_->query.first == uri_->query.afterLast)
        return;
    UriQueryListW* list = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExW(&list, &count, uri_->query.first, uri_->query.afterLast, URI_TRUE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS)
        return;
    for (const UriQueryListW* item = list; item; item = item->next)
        query_[item->key] = item->value ? item->value : L"";
    uriFreeQueryListW(list);
}

tstring Uri::queryValue(const tstring& key, const tstring& defaultValue) {
    if (!parsed_)
        return defaultValue;
    if (!queryDissected_)
        dissectQuery();
    const auto found = query_.find(key);
    return found == query_.end() ? defaultValue : found->second;
}

tstring Uri::unescape(const tstring& text) {
    tstring decoded = text;
    const wchar_t* end = uriUnescapeInPlaceExW(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    decoded.resize(static_cast<std::size_t>(end - decoded.c_str()));
    return decoded;
}

}  // namespace quoraxlib
