// Feeds arbitrary bytes to JSBundler::build in two ways. First as the script's own result text,
// through a script that returns its events unchanged: whatever the result reader accepts must be
// a JSON object whose "bundle" reads back as the same JSON, and whatever a JSON parser reads as
// such an object (nested no deeper than the reader allows) must be accepted. Then as the events
// of the shipped bundle script, which must build a bundle from any input, also with redaction
// field names taken from the input.
// Run from the repository's top folder, where the shipped script is read from.
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "OrvexCore/js_bundler.hpp"
#include "platform/unicode.hpp"

namespace {

orvex::JSBundler& echo() {
  static auto bundler = orvex::JSBundler::create("function orvexBuildBundle(e) { return e; }");
  if (!bundler) std::abort();
  return *bundler;
}

orvex::JSBundler& shipped() {
  static auto bundler = [] {
    std::ifstream file("OrvexCore/OrvexKit_OrvexCore.bundle/Scripts/orvex-bundle.js");
    std::stringstream text;
    text << file.rdbuf();
    return orvex::JSBundler::create(text.str());
  }();
  if (!bundler) std::abort();
  return *bundler;
}

int depthOf(const nlohmann::json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const orvex::RedactionRules rules{{"password"}, {"authorization"}};
  auto result = echo().build({data, size}, 0, 10, {}, {}, {}, std::nullopt);

  // What the script received, as the reader saw it.
  const std::string text = orvex::platform::decodeUTF8Lossy({data, size});
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // nlohmann's reader ends the text at a NUL byte; in JSON a NUL may stand nowhere unescaped.
  const bool shallowEnough =
      text.find('\0') == std::string::npos && !parsed.is_discarded() && depthOf(parsed) <= 512;
  const bool wellFormed = shallowEnough && parsed.is_object() && parsed.contains("bundle") &&
                          (parsed["bundle"].is_array() || parsed["bundle"].is_object());
  if (wellFormed != result.has_value()) std::abort();
  if (result) {
    json bundle = json::parse(result->bundle.begin(), result->bundle.end(), nullptr, false);
    if (bundle != parsed["bundle"]) std::abort();
  }

  if (size < 65536 &&
      !shipped().build({data, size}, 0, 1000, {{100, 200}}, {{"os", "x"}}, "fuzz", rules)) {
    std::abort();
  }

  // Field names of its own choosing, after a NUL: events, then names separated by NULs. Any
  // names, pattern characters and white space included, must give a bundle.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split != std::string_view::npos && size < 65536) {
    std::vector<std::string> fields = {"password"};
    std::string_view rest = input.substr(split + 1);
    for (;;) {
      const std::size_t end = rest.find('\0');
      fields.push_back(orvex::platform::decodeUTF8Lossy(orvex::asBytes(rest.substr(0, end))));
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
    if (!shipped().build({data, split}, 0, 1000, {}, {}, {}, orvex::RedactionRules{fields, {}})) {
      std::abort();
    }
  }
  return 0;
}
