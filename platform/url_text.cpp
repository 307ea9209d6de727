/*
 * Checks URL syntax with uriparser, keeping only its verdict.
 */
#include "platform/url_text.hpp"

#include <uriparser/Uri.h>

namespace orvex::platform {

bool parsesAsUrl(std::string_view text) {
  if (text.empty()) return false;
  UriUriA uri;
  const char* error = nullptr;
  // The end pointer bounds the parse, so the text needs no terminating NUL.
  const int status = ::uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error);
  if (status == URI_SUCCESS) ::uriFreeUriMembersA(&uri);
  return status == URI_SUCCESS;
}

}  // namespace orvex::platform
