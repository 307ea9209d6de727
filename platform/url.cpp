/*
 * Wraps a URI reference in a value that keeps its text. `parse` only checks the text with
 * uriparser; on success it hands the text to the private constructor, which records each component
 * as a begin and end offset into the stored text. The accessors build views from those offsets on
 * each call, so they always point into the URL's own text.
 */
#include "platform/url.hpp"

#include <uriparser/Uri.h>

namespace orvex::platform {

std::optional<URL> URL::parse(std::string text) {
  if (text.empty()) return std::nullopt;
  UriUriA uri;
  const char* errorPos = nullptr;
  const char* first = text.data();
  const char* afterLast = text.data() + text.size();
  int result = uriParseSingleUriExA(&uri, first, afterLast, &errorPos);
  if (result != URI_SUCCESS) return std::nullopt;
  // Only the success of the parse is used; the parsed members are freed and the components are
  // found again by the split below.
  uriFreeUriMembersA(&uri);
  return URL(std::move(text));
}

URL::URL(std::string text) : text_(std::move(text)) {
  // The text is a valid URI reference here, so the generic split of RFC 3986 (its appendix B)
  // finds the components exactly as written.
  std::string_view t = text_;
  std::size_t at = 0;
  std::size_t colon = t.find_first_of(":/?#");
  // A ':' counts as ending a scheme only when it comes before any '/', '?' or '#' and is not the
  // first character. So "relative/path?q" meets '/' first and has no scheme.
  if (colon != std::string_view::npos && t[colon] == ':' && colon > 0) {
    scheme_ = {0, colon, true};
    at = colon + 1;
  }
  if (t.substr(at, 2) == "//") {
    std::size_t begin = at + 2;
    std::size_t end = t.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = t.size();
    authority_ = {begin, end, true};
    at = end;
  }
  std::size_t pathEnd = t.find_first_of("?#", at);
  if (pathEnd == std::string_view::npos) pathEnd = t.size();
  path_ = {at, pathEnd, true};
  at = pathEnd;
  if (at < t.size() && t[at] == '?') {
    std::size_t end = t.find('#', at + 1);
    if (end == std::string_view::npos) end = t.size();
    query_ = {at + 1, end, true};
    at = end;
  }
  if (at < t.size() && t[at] == '#') fragment_ = {at + 1, t.size(), true};
}

std::optional<std::string_view> URL::component(const Range& range) const {
  if (!range.present) return std::nullopt;
  return std::string_view(text_).substr(range.begin, range.end - range.begin);
}

std::optional<std::string_view> URL::scheme() const { return component(scheme_); }
std::optional<std::string_view> URL::authority() const { return component(authority_); }
// The constructor always marks the path present, so this dereference always has a value.
std::string_view URL::path() const { return *component(path_); }
std::optional<std::string_view> URL::query() const { return component(query_); }
std::optional<std::string_view> URL::fragment() const { return component(fragment_); }

std::optional<std::string_view> URL::host() const {
  std::optional<std::string_view> authority = this->authority();
  if (!authority) return std::nullopt;
  std::string_view rest = *authority;
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    // Without a closing ']' the whole rest is returned.
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  // With no ':' the find gives npos, and substr keeps the whole rest.
  return rest.substr(0, rest.find(':'));
}

}  // namespace orvex::platform
