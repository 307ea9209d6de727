#pragma once

#include <string_view>

namespace orvex::platform {

// `text` without the white space and line breaks (Unicode White_Space: spaces, tabs, CR, LF,
// no-break and other separators) at either end. Invalid UTF-8 is never trimmed.
std::string_view trimmingWhitespace(std::string_view text);

}  // namespace orvex::platform
