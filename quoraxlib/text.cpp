#include "quoraxlib/text.h"

namespace quoraxlib {

const char* tstring_too_long::what() const noexcept { return "Formatted string would be too long."; }
const char* tstring_format_error::what() const noexcept { return "Error in formatting string."; }
const char* tstring_conversion_error::what() const noexcept { return "Character set conversion error."; }

}  // namespace quoraxlib
