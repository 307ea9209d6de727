#include "OrvexCore/js_bundler.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "OrvexCore/resource_bundle.hpp"
#include "platform/bounded_json.hpp"
#include "platform/resource_folder.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

// Members keep the order in which they were written, so the bundle reads as the script made it.
using Json = nlohmann::ordered_json;

// The scripts are ours and small; anything much larger is not one of them.
constexpr std::size_t kMaxScriptSize = 4 * 1024 * 1024;

std::filesystem::path scriptPath(std::string_view name) {
  return resourceBundle() / "Scripts" / (std::string(name) + ".js");
}

struct StringRelease {
  void operator()(JSStringRef string) const { JSStringRelease(string); }
};
using JSString = std::unique_ptr<OpaqueJSString, StringRelease>;

// An engine string of UTF-16 units; JavaScriptCore's own UTF-8 entry point turns invalid input
// into an empty string, so texts are converted by us beforehand.
JSString makeString(std::u16string_view units) {
  return JSString(
      JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size()));
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  if (member->is_number_integer() && !member->is_number_unsigned()) {
    return member->get<std::int64_t>();
  }
  if (member->is_number_unsigned() &&
      member->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(member->get<std::uint64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> metaText(std::int64_t startedAt, std::int64_t endedAt,
                                    const std::vector<std::vector<std::int64_t>>& pauses,
                                    const std::map<std::string, std::string>& device,
                                    const std::optional<std::string>& source,
                                    const std::optional<RedactionRules>& redaction) {
  Json meta = Json::object();
  meta["startedAt"] = startedAt;
  meta["endedAt"] = endedAt;
  meta["pauses"] = Json::array();
  for (const auto& pause : pauses) meta["pauses"].push_back(Json(pause));
  meta["device"] = Json::object();
  for (const auto& [key, value] : device) meta["device"][key] = value;
  if (redaction) {
    meta["redaction"] = Json{{"fields", redaction->fields}, {"headers", redaction->headers}};
  }
  if (source) meta["source"] = *source;
  try {
    return meta.dump();
  } catch (const Json::exception&) {
    // A text that is not UTF-8 cannot be written as JSON.
    return std::nullopt;
  }
}

// A validating reader of the script's result text. The result may be tens of megabytes; taking
// it apart into a document and writing the bundle out again would cost several times what the
// script itself takes, so the text is checked against the JSON grammar in one pass, the top-level
// members are located, and the bundle is copied with the whitespace between tokens left out.
// Strings and numbers are copied as written.
class ResultReader {
 public:
  explicit ResultReader(std::string_view text) : text_(text) {}

  struct Member {
    std::string_view key;    // the key token, quotes included
    std::string_view value;  // the value token or structure
  };

  // The members of the top-level object, in order; none when the text is not exactly one JSON
  // object (surrounding whitespace aside) or nests deeper than platform::maxJSONDepth.
  std::optional<std::vector<Member>> topLevelMembers() {
    std::vector<Member> members;
    skipSpace();
    if (!consume('{')) return std::nullopt;
    skipSpace();
    if (!consume('}')) {
      for (;;) {
        skipSpace();
        std::size_t keyStart = pos_;
        if (!string()) return std::nullopt;
        std::string_view key = text_.substr(keyStart, pos_ - keyStart);
        skipSpace();
        if (!consume(':')) return std::nullopt;
        skipSpace();
        std::size_t valueStart = pos_;
        if (!value(1)) return std::nullopt;
        members.push_back({key, text_.substr(valueStart, pos_ - valueStart)});
        skipSpace();
        if (consume('}')) break;
        if (!consume(',')) return std::nullopt;
      }
    }
    skipSpace();
    if (pos_ != text_.size()) return std::nullopt;
    return members;
  }

  // `value`, a valid JSON text, without the whitespace outside its strings.
  static Bytes compact(std::string_view value) {
    // JSON.stringify writes no whitespace at all, so most of the text is copied in long runs.
    Bytes out(value.size());
    auto* to = out.data();
    const char* from = value.data();
    const char* const end = from + value.size();
    bool inString = false;
    while (from < end) {
      if (inString) {
        const char* stop = from;
        while (stop < end && *stop != '"' && *stop != '\\') ++stop;
        std::memcpy(to, from, static_cast<std::size_t>(stop - from));
        to += stop - from;
        from = stop;
        if (from == end) break;
        if (*from == '\\') {
          *to++ = static_cast<std::uint8_t>(*from++);
          if (from < end) *to++ = static_cast<std::uint8_t>(*from++);
        } else {
          *to++ = static_cast<std::uint8_t>(*from++);
          inString = false;
        }
        continue;
      }
      char c = *from++;
      if (c == '"') inString = true;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') *to++ = static_cast<std::uint8_t>(c);
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
  }

 private:
  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void skipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool string() {
    if (!consume('"')) return false;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (pos_ >= text_.size()) return false;
      char escape = text_[pos_++];
      if (escape == 'u') {
        // A surrogate escape must be half of a pair, as the kit's JSON readers require, so
        // that the bundle stays readable to them.
        auto unit = hexUnit();
        if (!unit) return false;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return false;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          if (!consume('\\') || !consume('u')) return false;
          auto low = hexUnit();
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  // The four hex digits of a \u escape.
  std::optional<unsigned> hexUnit() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      if (!isHex(c)) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
  }

  bool digits() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool number() {
    consume('-');
    if (consume('0')) {
      // no further integer digits after a leading zero
    } else if (!digits()) {
      return false;
    }
    if (consume('.') && !digits()) return false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (depth > platform::maxJSONDepth || pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '"':
        return string();
      case '{': {
        ++pos_;
        skipSpace();
        if (consume('}')) return true;
        for (;;) {
          skipSpace();
          if (!string()) return false;
          skipSpace();
          if (!consume(':')) return false;
          skipSpace();
          if (!value(depth + 1)) return false;
          skipSpace();
          if (consume('}')) return true;
          if (!consume(',')) return false;
        }
      }
      case '[': {
        ++pos_;
        skipSpace();
        if (consume(']')) return true;
        for (;;) {
          skipSpace();
          if (!value(depth + 1)) return false;
          skipSpace();
          if (consume(']')) return true;
          if (!consume(',')) return false;
        }
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A key token as text; escapes are rare, so only a key holding one is decoded.
std::optional<std::string> keyText(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) {
    return std::string(token.substr(1, token.size() - 2));
  }
  Json key = Json::parse(token, nullptr, /*allow_exceptions=*/false);
  if (!key.is_string()) return std::nullopt;
  return key.get<std::string>();
}

std::optional<JSBundler::Result> readResult(std::string_view text) {
  auto members = ResultReader(text).topLevelMembers();
  if (!members) return std::nullopt;
  // With a key given twice, the later value counts, as in a parsed object.
  std::optional<std::string_view> bundle;
  std::optional<std::string_view> summary;
  for (const auto& member : *members) {
    auto key = keyText(member.key);
    if (!key) return std::nullopt;
    if (*key == "bundle") bundle = member.value;
    if (*key == "summary") summary = member.value;
  }
  if (!bundle || !(bundle->front() == '[' || bundle->front() == '{')) return std::nullopt;
  JSBundler::Result out;
  out.bundle = ResultReader::compact(*bundle);
  if (summary && summary->front() == '{') {
    // Already checked, and no deeper than the limit.
    Json counters = Json::parse(*summary, nullptr, /*allow_exceptions=*/false);
    if (counters.is_object()) {
      out.consoleErrors = integerMember(counters, "consoleErrors").value_or(0);
      out.failedRequests = integerMember(counters, "failedRequests").value_or(0);
    }
  }
  return out;
}

}  // namespace

// The engine context and the script's function; every call into either happens under `lock`.
class JSBundler::Engine {
 public:
  Engine() = default;
  ~Engine() {
    if (function != nullptr) JSValueUnprotect(context, function);
    if (context != nullptr) JSGlobalContextRelease(context);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::mutex lock;
  JSGlobalContextRef context = nullptr;  // guarded by lock
  // The script's global `orvexBuildBundle`, protected from the collector; guarded by lock.
  JSValueRef function = nullptr;
};

JSBundler::JSBundler(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
JSBundler::~JSBundler() = default;

std::unique_ptr<JSBundler> JSBundler::create() {
  auto script = platform::readResourceText(scriptPath("orvex-bundle"), kMaxScriptSize);
  if (!script) return nullptr;
  return create(*script);
}

std::unique_ptr<JSBundler> JSBundler::create(std::string_view scriptText) {
  // A script is read as UTF-8 text; one that is not is unreadable, not repaired.
  if (platform::decodeUTF8Lossy(asBytes(scriptText)) != scriptText) return nullptr;
  auto units = platform::utf16FromUTF8Lossy(asBytes(scriptText));
  if (!units) return nullptr;
  auto engine = std::make_unique<Engine>();
  std::lock_guard guard(engine->lock);
  engine->context = JSGlobalContextCreate(nullptr);
  if (engine->context == nullptr) return nullptr;
  JSContextRef context = engine->context;

  // What the script returns, and whatever it throws while it is set up, mean nothing: only the
  // function it leaves behind counts.
  JSString source = makeString(*units);
  JSValueRef exception = nullptr;
  JSEvaluateScript(context, source.get(), nullptr, nullptr, 1, &exception);

  JSString name(JSStringCreateWithUTF8CString("orvexBuildBundle"));
  exception = nullptr;
  JSValueRef value =
      JSObjectGetProperty(context, JSContextGetGlobalObject(context), name.get(), &exception);
  if (exception != nullptr || value == nullptr || JSValueIsUndefined(context, value)) {
    return nullptr;
  }
  // Whatever else the script left there is kept; a value that cannot be called makes every
  // build fail, as a function that throws would.
  JSValueProtect(context, value);
  engine->function = value;
  return std::unique_ptr<JSBundler>(new JSBundler(std::move(engine)));
}

std::optional<std::string> JSBundler::pageScript() {
  return platform::readResourceText(scriptPath("orvex-page"), kMaxScriptSize);
}

std::optional<JSBundler::Result> JSBundler::build(
    std::span<const std::uint8_t> eventsJSON, std::int64_t startedAt, std::int64_t endedAt,
    const std::vector<std::vector<std::int64_t>>& pauses,
    const std::map<std::string, std::string>& device, const std::optional<std::string>& source,
    const std::optional<RedactionRules>& redaction) {
  try {
    auto meta = metaText(startedAt, endedAt, pauses, device, source, redaction);
    if (!meta) return std::nullopt;
    auto metaUnits = platform::utf16FromUTF8Lossy(asBytes(*meta));
    auto eventUnits = platform::utf16FromUTF8Lossy(eventsJSON);
    if (!metaUnits || !eventUnits) return std::nullopt;

    std::optional<std::string> text;
    {
      std::lock_guard guard(engine_->lock);
      JSContextRef context = engine_->context;
      JSString eventsString = makeString(*eventUnits);
      JSString metaString = makeString(*metaUnits);
      eventUnits.reset();  // the engine holds its own copy
      if (!eventsString || !metaString) return std::nullopt;
      JSValueRef arguments[2] = {JSValueMakeString(context, eventsString.get()),
                                 JSValueMakeString(context, metaString.get())};
      if (!JSValueIsObject(context, engine_->function)) return std::nullopt;
      JSValueRef exception = nullptr;
      JSObjectRef function = JSValueToObject(context, engine_->function, &exception);
      if (function == nullptr || exception != nullptr || !JSObjectIsFunction(context, function)) {
        return std::nullopt;
      }
      JSValueRef value =
          JSObjectCallAsFunction(context, function, nullptr, 2, arguments, &exception);
      if (value == nullptr || exception != nullptr) return std::nullopt;
      JSString string(JSValueToStringCopy(context, value, &exception));
      if (!string || exception != nullptr) return std::nullopt;
      text = platform::utf8FromUTF16Lossy(
          {reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string.get())),
           JSStringGetLength(string.get())});
    }
    if (!text) return std::nullopt;
    return readResult(*text);
  } catch (const std::exception&) {
    // Running out of memory on a huge input is a failed build, not a crash of the caller.
    return std::nullopt;
  }
}

}  // namespace orvex
