// The update feed ("appcast"): an RSS 2.0 document whose items describe released versions, with
// `sparkle:version` (compared) and `sparkle:shortVersionString` (shown) on the item's enclosure
// or as elements of the item. Pure text work; no network, no toolkit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace desktop {

// A feed larger than this is refused before it is parsed (and not downloaded further).
constexpr std::size_t kMaxAppcastSize = std::size_t{1024} * 1024;

// One released version; texts are UTF-8. Addresses are http or https, or empty when the feed
// gave none or gave another kind (a feed must not make us open file: or javascript: addresses).
struct AppcastItem {
    std::string version;
    std::string displayVersion;  // the short version string, else the version
    std::string title;
    std::string releaseNotesUrl;
    std::string downloadUrl;  // the item's page, else its enclosure
};

// The item with the highest version. Items for another operating system (an enclosure's
// `sparkle:os` other than "linux") and items without a version are passed over. False, with a
// reason fit to show the user, when the text is too large, not well-formed XML (a document type
// with its own entities is not: only XML's predefined ones are known), not RSS, or has no item
// with a version.
bool parseAppcast(std::string_view xml, AppcastItem& newest, std::string& error);

// Orders version texts the way release numbers are read: runs of digits compare as numbers,
// runs of letters as text, a number is newer than letters in the same place ("1.0" is newer
// than "1.0b2"), extra numbers make a version newer ("1.0.1" > "1.0") unless they are all zero.
// Negative, 0 or positive as a is older than, the same as, or newer than b.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace desktop
