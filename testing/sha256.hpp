#pragma once

#include <string>
#include <string_view>

namespace orvex::testing {

// The SHA-256 digest of `bytes` as lower-case hexadecimal text, for comparing large contents.
std::string sha256Hex(std::string_view bytes);

}  // namespace orvex::testing
