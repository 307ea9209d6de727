// Reads arbitrary text as "draft.json" (the upload form inside it carries the marks). A draft
// that decodes must encode (unless a number in it is not finite) and decode again to an equal
// draft: what the store writes back is what it read.
#include <cstdlib>
#include <string_view>

#include "kit/drafts/draft.hpp"
#include "kit/drafts/draft_coding_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  auto draft = decodeDraft(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!draft) return 0;
  std::string text;
  try {
    text = encodeDraft(*draft);
  } catch (const DraftCodingError&) {
    return 0;
  }
  auto again = decodeDraft(text);
  if (!again || !(*again == *draft)) std::abort();
  return 0;
}
