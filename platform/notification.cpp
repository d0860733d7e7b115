#include "platform/notification.h"

namespace desktop {

quoraxlib::tstring cutBalloonText(const quoraxlib::tstring& text, std::size_t length) {
    return text.substr(0, length);
}

quoraxlib::tstring escapeBodyMarkup(const quoraxlib::tstring& text) {
    quoraxlib::tstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
            case L'&': escaped += L"&amp;"; break;
            case L'<': escaped += L"&lt;"; break;
            case L'>': escaped += L"&gt;"; break;
            case L'"': escaped += L"&quot;"; break;
            case L'\'': escaped += L"&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace desktop
