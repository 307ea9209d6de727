#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::platform {

// A URL value that keeps the text it was made from. Only text that parses as an RFC 3986 URI
// reference (absolute or relative) becomes a URL; the components are read from the text exactly as
// written, never normalised, so two URLs are equal exactly when their texts are.
class URL {
 public:
  // The URL for `text`, or no value when the text is empty or is not a URI reference.
  static std::optional<URL> parse(std::string text);

  // The text the URL was made from.
  const std::string& text() const { return text_; }

  // The components as written (no decoding, no case folding). A component that the text does
  // not have is absent; the path is always present but may be empty.
  std::optional<std::string_view> scheme() const;
  // The authority (user information, host and port) without the leading "//".
  std::optional<std::string_view> authority() const;
  std::string_view path() const;
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // The host as written: the authority without its user information (everything up to the last
  // "@") and without its port; an IP literal keeps its brackets. Absent when there is no
  // authority; empty for an authority without a host ("https:///a").
  std::optional<std::string_view> host() const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool present = false;
  };
  explicit URL(std::string text);
  std::optional<std::string_view> component(const Range& range) const;

  std::string text_;
  Range scheme_, authority_, path_, query_, fragment_;
};

}  // namespace orvex::platform
