#include "platform/notification.h"

namespace desktop {

quoraxlib::tstring cutBalloonText(const quoraxlib::tstring& text, std::size_t length) {
    return text.substr(0, length);
}

}  // namespace desktop
