// The tray balloon: a desktop notification titled and cut as a balloon would be.
#pragma once

#include "quoraxlib/text.h"

#include <cstddef>

namespace win {

constexpr std::size_t kBalloonTitleLength = 63;
constexpr std::size_t kBalloonTextLength = 255;

// Shown without checking the result; nothing is logged (no daemon means no balloon).
void showTrayNotification(const quoraxlib::tstring& title, const quoraxlib::tstring& text);

// At most `length` characters of `text`.
quoraxlib::tstring cutBalloonText(const quoraxlib::tstring& text, std::size_t length);

}  // namespace win
