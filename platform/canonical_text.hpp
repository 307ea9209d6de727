#pragma once

#include <string>
#include <string_view>

namespace orvex::platform {

// Whether two UTF-8 texts are canonically equivalent in Unicode: equal after normalisation to
// NFC, so the composed and the decomposed spelling of a letter compare equal. Texts that are
// not valid UTF-8 are equal only when their bytes are.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// The NFC form of a UTF-8 text; text that is not valid UTF-8 comes back unchanged.
std::string canonicalForm(std::string_view text);

}  // namespace orvex::platform
