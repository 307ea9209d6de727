#include "kit/service/report_logs.hpp"

#include <cmath>
#include <new>
#include <nlohmann/json.hpp>

#include "OrvexCore/gzip.hpp"
#include "kit/service/text_equality.hpp"
#include "platform/bounded_json.hpp"

namespace orvex {
namespace {

using nlohmann::json;

// The number rule: a JSON number (or true and false, as 1 and 0) gives its integer part. A value
// whose integer part does not fit in 64 bits, or that is not finite, gives nothing, like a value
// that is not a number: no conversion is left undefined.
std::optional<std::int64_t> number(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  const json& value = *it;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double whole = std::trunc(value.get<double>());
    // 2^63 is exactly representable, so the upper bound is exclusive; NaN fails both tests.
    if (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) {
      return static_cast<std::int64_t>(whole);
    }
  }
  return std::nullopt;
}

std::optional<std::string> text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The elements of `section` when it is an array of objects only; otherwise none at all.
const json* objectArray(const json& root, const char* section) {
  auto it = root.find(section);
  if (it == root.end() || !it->is_array()) return nullptr;
  for (const auto& element : *it) {
    if (!element.is_object()) return nullptr;
  }
  return &*it;
}

// The text form of a device fact: integers and whole numbers by their digits, true and false as
// 1 and 0, other numbers in the shortest form that reads back as the same number. Non-finite
// numbers have no text form.
std::optional<std::string> deviceText(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      return std::to_string(static_cast<std::int64_t>(number));
    }
    return value.dump();
  }
  return std::nullopt;
}

ReportLogs read(const json& root) {
  ReportLogs logs;
  if (const json* console = objectArray(root, "console")) {
    logs.console.reserve(console->size());
    std::int64_t id = 0;
    for (const auto& entry : *console) {
      logs.console.push_back({id++, number(entry, "t").value_or(0),
                              text(entry, "level").value_or("log"),
                              text(entry, "text").value_or("")});
    }
  }
  if (const json* network = objectArray(root, "network")) {
    logs.network.reserve(network->size());
    std::int64_t id = 0;
    for (const auto& entry : *network) {
      logs.network.push_back({id++, number(entry, "t").value_or(0),
                              text(entry, "method").value_or("GET"),
                              text(entry, "url").value_or(""), number(entry, "status"),
                              number(entry, "durationMs"), text(entry, "error")});
    }
  }
  if (auto device = root.find("device"); device != root.end() && device->is_object()) {
    for (const auto& [key, value] : device->items()) {
      if (auto fact = deviceText(value)) logs.device.emplace(key, std::move(*fact));
    }
  }
  return logs;
}

}  // namespace

bool ReportLogs::Console::operator==(const Console& other) const {
  using text_equality::same;
  return id == other.id && t == other.t && same(level, other.level) && same(text, other.text);
}

bool ReportLogs::Request::failed() const {
  return (status && (*status == 0 || *status >= 400)) || error.has_value();
}

bool ReportLogs::Request::operator==(const Request& other) const {
  using text_equality::same;
  return id == other.id && t == other.t && same(method, other.method) && same(url, other.url) &&
         status == other.status && durationMs == other.durationMs && same(error, other.error);
}

bool ReportLogs::operator==(const ReportLogs& other) const {
  using text_equality::same;
  if (console != other.console || network != other.network) return false;
  if (device.size() != other.device.size()) return false;
  for (auto a = device.begin(), b = other.device.begin(); a != device.end(); ++a, ++b) {
    if (!same(a->first, b->first) || !same(a->second, b->second)) return false;
  }
  return true;
}

std::optional<ReportLogs> ReportLogs::parse(std::span<const std::uint8_t> data) {
  try {
    if (data.size() > maxBytes) return std::nullopt;
    std::optional<Bytes> inflated = Gzip::decode(data, maxBytes);
    std::span<const std::uint8_t> bytes =
        inflated ? std::span<const std::uint8_t>(*inflated) : data;
    if (bytes.size() > maxBytes) return std::nullopt;
    json root = platform::parseBoundedJSON(bytes);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    return read(root);
  } catch (const std::bad_alloc&) {
    // A file too large for the memory at hand reads like one that is not a log file.
    return std::nullopt;
  }
}

}  // namespace orvex
