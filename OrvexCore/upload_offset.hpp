#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/url_session.hpp"

namespace orvex {

// An "Upload-Offset" header value of a resumable-upload reply: an optional "+" or "-", then one
// or more digits 0-9 and nothing else, within the 64-bit signed range. No value for any other
// text (empty, a lone sign, spaces, other characters, out of range).
std::optional<std::int64_t> parseUploadOffset(std::string_view text);

// The first "Upload-Offset" field of a reply's headers (names compare without case), read by
// parseUploadOffset. Absent when there is none or its value is not valid.
std::optional<std::int64_t> uploadOffsetField(const platform::HTTPHeaders& headers);

}  // namespace orvex
