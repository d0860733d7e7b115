// Web origins (scheme, host, port) of addresses, in the form a page's `self.origin` reports them.
#pragma once

#include "quoraxlib/text.h"

// "scheme://host[:port]" with scheme and host in lower case and the scheme's default port left
// out; empty when the address has no such origin (data:, about:, file:, javascript:, text that
// is not an address). A blob: address has the origin of the address inside it.
quoraxlib::tstring originOf(const quoraxlib::tstring& url);

// The origin a setting names: originOf(text) when the text is a bare origin (nothing after the
// port but an optional "/"), otherwise empty.
quoraxlib::tstring originFromSetting(const quoraxlib::tstring& text);

// Why an address or origin of the "ui_url" or "trusted_origins" setting must not be trusted, or
// empty when it may be. Only https://, pavo:// and http:// of a loopback host are (plain http
// of another host is whatever the network path serves); refused too is anything the browser
// engine's URL parser could read as another origin than originOf does: user info, a backslash,
// spaces, controls or non-ASCII characters, a host written as a short or non-decimal number.
quoraxlib::tstring untrustedReason(const quoraxlib::tstring& text);
