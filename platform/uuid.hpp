#pragma once

#include <string>

namespace orvex::platform {

// A new random (version 4) UUID in its text form: upper-case hexadecimal with hyphens,
// 36 characters, e.g. "5D3F0C7E-9A51-4B6B-8E2D-0F6C1A7B9E44".
std::string randomUUIDString();

}  // namespace orvex::platform
