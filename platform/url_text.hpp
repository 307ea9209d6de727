#pragma once

#include <string_view>

namespace orvex::platform {

// Whether a text is a well-formed URL reference as RFC 3986 writes one (absolute, or relative to
// a base), taken whole and as written: nothing is trimmed, escaped or normalised first. The empty
// text, spaces, control characters and bytes outside ASCII are refused.
bool parsesAsUrl(std::string_view text);

}  // namespace orvex::platform
