#include "platform/appcast.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/origin.h"

namespace desktop {

namespace {

struct VersionPart {
    bool number;
    std::string_view text;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Bytes of UTF-8 sequences count as letters, so a tag in another script stays one run.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c & 0x80);
}

std::vector<VersionPart> splitVersion(std::string_view version) {
    std::vector<VersionPart> parts;
    std::size_t i = 0;
    while (i < version.size()) {
        const char c = version[i];
        if (!isDigit(c) && !isLetter(c)) {
            ++i;
            continue;
        }
        const bool number = isDigit(c);
        const std::size_t start = i;
        while (i < version.size() && (number ? isDigit(version[i]) : isLetter(version[i]) && !isDigit(version[i])))
            ++i;
        parts.push_back({number, version.substr(start, i - start)});
    }
    return parts;
}

// Digit runs of any length, without converting them (a feed may carry absurd numbers).
int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compareLetters(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        // As bytes, the way std::string compares them.
        const auto x = static_cast<unsigned char>(g_ascii_tolower(a[i]));
        const auto y = static_cast<unsigned char>(g_ascii_tolower(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// What the parts beyond the common ones make of the longer version: newer when a non-zero
// number comes first, older when letters (a pre-release tag) come first, the same otherwise.
int compareRest(const std::vector<VersionPart>& parts, std::size_t from) {
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!parts[i].number)
            return -1;
        if (parts[i].text.find_first_not_of('0') != std::string_view::npos)
            return 1;
    }
    return 0;
}

std::string trimmed(std::string text) {
    return std::string(g_strstrip(text.data()));
}

// https:// only, or http:// on this computer: a plain http link from the feed is whatever the
// network path makes of it, and it is handed to the browser as the update to install.
std::string webAddressOrNothing(const std::string& text) {
    const std::string address = trimmed(text);
    const bool web = g_ascii_strncasecmp(address.c_str(), "http://", 7) == 0 ||
                     g_ascii_strncasecmp(address.c_str(), "https://", 8) == 0;
    return web && untrustedReason(quoraxlib::toWide(address, true)).empty() ? address : std::string();
}

struct ItemFields {
    std::string enclosureVersion, enclosureShortVersion, enclosureUrl, enclosureOs;
    std::string version, shortVersion, title, link, releaseNotes;
};

// Parser state: the path of open elements and the item being read.
struct FeedReader {
    std::vector<std::string> path;
    bool sawRoot = false;
    bool notRss = false;
    bool inItem = false;
    ItemFields item;
    bool haveNewest = false;
    AppcastItem newest;
    std::string* text = nullptr;  // the field that collects the current element's text
};

void finishItem(FeedReader& reader) {
    const ItemFields& fields = reader.item;
    if (!fields.enclosureOs.empty() && g_ascii_strcasecmp(fields.enclosureOs.c_str(), "linux") != 0)
        return;
    AppcastItem item;
    item.version = trimmed(fields.enclosureVersion.empty() ? fields.version : fields.enclosureVersion);
    if (item.version.empty())
        return;
    const std::string shortVersion =
        trimmed(fields.enclosureShortVersion.empty() ? fields.shortVersion : fields.enclosureShortVersion);
    item.displayVersion = shortVersion.empty() ? item.version : shortVersion;
    item.title = trimmed(fields.title);
    item.releaseNotesUrl = webAddressOrNothing(fields.releaseNotes);
    item.downloadUrl = webAddressOrNothing(fields.link);
    if (item.downloadUrl.empty())
        item.downloadUrl = webAddressOrNothing(fields.enclosureUrl);
    if (!reader.haveNewest || compareVersions(item.version, reader.newest.version) > 0) {
        reader.newest = std::move(item);
        reader.haveNewest = true;
    }
}

void onStart(GMarkupParseContext*, const gchar* name, const gchar** attributeNames, const gchar** attributeValues,
             gpointer data, GError** error) {
    FeedReader& reader = *static_cast<FeedReader*>(data);
    if (reader.path.empty() && std::strcmp(name, "rss") != 0) {
        reader.notRss = true;
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "not an RSS feed");
        return;
    }
    reader.sawRoot = true;
    reader.text = nullptr;
    const std::size_t depth = reader.path.size();
    if (depth == 2 && reader.path[1] == "channel" && std::strcmp(name, "item") == 0) {
        reader.inItem = true;
        reader.item = ItemFields();
    } else if (reader.inItem && depth == 3) {
        ItemFields& item = reader.item;
        if (std::strcmp(name, "enclosure") == 0) {
            for (std::size_t i = 0; attributeNames[i]; ++i) {
                const std::string_view attribute = attributeNames[i];
                if (attribute == "url")
                    item.enclosureUrl = attributeValues[i];
                else if (attribute == "sparkle:version")
                    item.enclosureVersion = attributeValues[i];
                else if (attribute == "sparkle:shortVersionString")
                    item.enclosureShortVersion = attributeValues[i];
                else if (attribute == "sparkle:os")
                    item.enclosureOs = attributeValues[i];
            }
        } else if (std::strcmp(name, "sparkle:version") == 0) {
            reader.text = &item.version;
        } else if (std::strcmp(name, "sparkle:shortVersionString") == 0) {
            reader.text = &item.shortVersion;
        } else if (std::strcmp(name, "title") == 0) {
            reader.text = &item.title;
        } else if (std::strcmp(name, "link") == 0) {
            reader.text = &item.link;
        } else if (std::strcmp(name, "sparkle:releaseNotesLink") == 0) {
            reader.text = &item.releaseNotes;
        }
        if (reader.text)
            reader.text->clear();
    }
    reader.path.emplace_back(name);
}

void onEnd(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    FeedReader& reader = *static_cast<FeedReader*>(data);
    reader.text = nullptr;
    reader.path.pop_back();
    if (reader.inItem && reader.path.size() == 2) {
        reader.inItem = false;
        finishItem(reader);
    }
}

void onText(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
    FeedReader& reader = *static_cast<FeedReader*>(data);
    if (reader.text)
        reader.text->append(text, length);
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const std::vector<VersionPart> x = splitVersion(a), y = splitVersion(b);
    const std::size_t common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (x[i].number != y[i].number)
            return x[i].number ? 1 : -1;
        const int order = x[i].number ? compareNumbers(x[i].text, y[i].text) : compareLetters(x[i].text, y[i].text);
        if (order != 0)
            return order;
    }
    if (x.size() > common)
        return compareRest(x, common);
    return -compareRest(y, common);
}

bool parseAppcast(std::string_view xml, AppcastItem& newest, std::string& error) {
    if (xml.size() > kMaxAppcastSize) {
        error = "The update information is too large.";
        return false;
    }
    // Only elements and text matter; comments, processing instructions and the document type
    // are passed over (GMarkup never expands a document type's entities).
    static const GMarkupParser parser = {onStart, onEnd, onText, nullptr, nullptr};
    FeedReader reader;
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &reader, nullptr);
    GError* failure = nullptr;
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &failure) &&
                        g_markup_parse_context_end_parse(context, &failure);
    g_markup_parse_context_free(context);
    if (!parsed) {
        error = reader.notRss ? std::string("The update information is not an RSS feed.")
                              : std::string("The update information is not a valid feed: ") +
                                    (failure ? failure->message : "") + ".";
        g_clear_error(&failure);
        return false;
    }
    if (!reader.sawRoot) {
        error = "The update information is empty.";
        return false;
    }
    if (!reader.haveNewest) {
        error = "The update information names no version.";
        return false;
    }
    newest = std::move(reader.newest);
    return true;
}

}  // namespace desktop
