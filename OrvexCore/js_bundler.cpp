#include "OrvexCore/js_bundler.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "OrvexCore/resource_bundle.hpp"
#include "platform/resource_folder.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

// Members keep the order in which they were written, so the bundle reads as the script made it.
using Json = nlohmann::ordered_json;

// The scripts are ours and small; anything much larger is not one of them.
constexpr std::size_t kMaxScriptSize = 4 * 1024 * 1024;

// Copying and serialising a document recurse once per level; a result nested deeper than any
// real bundle is refused rather than risking the stack.
constexpr int kMaxNesting = 512;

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

std::optional<JSBundler::Result> readResult(const std::string& text) {
  bool tooDeep = false;
  Json result = Json::parse(
      text.begin(), text.end(),
      [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxNesting) tooDeep = true;
        return !tooDeep;
      },
      /*allow_exceptions=*/false);
  if (tooDeep || !result.is_object()) return std::nullopt;
  auto bundle = result.find("bundle");
  if (bundle == result.end() || !(bundle->is_array() || bundle->is_object())) return std::nullopt;
  JSBundler::Result out;
  try {
    out.bundle = toBytes(bundle->dump());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  auto summary = result.find("summary");
  if (summary != result.end() && summary->is_object()) {
    out.consoleErrors = integerMember(*summary, "consoleErrors").value_or(0);
    out.failedRequests = integerMember(*summary, "failedRequests").value_or(0);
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
  JSObjectRef function = nullptr;        // guarded by lock; protected from the collector
};

JSBundler::JSBundler(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
JSBundler::~JSBundler() = default;

std::unique_ptr<JSBundler> JSBundler::create() {
  auto script = platform::readResourceText(scriptPath("orvex-bundle"), kMaxScriptSize);
  if (!script) return nullptr;
  return create(*script);
}

std::unique_ptr<JSBundler> JSBundler::create(std::string_view scriptText) {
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
  // Something other than a function could never be called to build a bundle.
  if (!JSValueIsObject(context, value)) return nullptr;
  JSObjectRef function = JSValueToObject(context, value, nullptr);
  if (function == nullptr || !JSObjectIsFunction(context, function)) return nullptr;
  JSValueProtect(context, function);
  engine->function = function;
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
      JSValueRef exception = nullptr;
      JSValueRef value =
          JSObjectCallAsFunction(context, engine_->function, nullptr, 2, arguments, &exception);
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
