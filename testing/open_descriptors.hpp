#pragma once

#include <cstddef>
#include <filesystem>

namespace orvex::testing {

// How many of this process's descriptors are open on `file`, to prove that code under test
// closed what it opened.
std::size_t openDescriptorsFor(const std::filesystem::path& file);

}  // namespace orvex::testing
