#pragma once

#include <string>
#include <string_view>

namespace orvex::platform {

// `text` with every UTF-8 byte escaped as "%XX" (upper-case hexadecimal digits) except the ASCII
// letters and digits and the characters of `kept`.
std::string percentEncoded(std::string_view text, std::string_view kept);

}  // namespace orvex::platform
