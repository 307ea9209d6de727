#include "kit/bridge/log_bundle.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OrvexCore/gzip.hpp"
#include "platform/bounded_json.hpp"

namespace orvex {
namespace {

// Members keep the order they were written in, so whatever the merge carries over unchanged
// reads as it did.
using Json = nlohmann::ordered_json;

struct Kept {
  std::size_t input;
  Json object;
};

// An entry's position in time: its "t" when that is a number, else 0.
double timestampOf(const Json& entry) {
  auto t = entry.find("t");
  return t != entry.end() && t->is_number() ? t->get<double>() : 0.0;
}

// Size for choosing the base: every element of a section array counts, objects or not.
std::size_t sectionSize(const Json& object) {
  std::size_t size = 0;
  for (auto name : LogBundle::bundleSections) {
    auto member = object.find(name);
    if (member != object.end() && member->is_array()) size += member->size();
  }
  return size;
}

// A section contributes to the merge only as an array made of objects alone.
const Json* mergeableSection(const Json& object, std::string_view name) {
  auto member = object.find(name);
  if (member == object.end() || !member->is_array()) return nullptr;
  for (const auto& entry : *member) {
    if (!entry.is_object()) return nullptr;
  }
  return &*member;
}

}  // namespace

std::optional<Bytes> LogBundle::merge(std::span<const Bytes> bundles) {
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    auto text = Gzip::decode(bundles[i]);
    if (!text) continue;
    Json document = platform::parseBoundedJSON<Json>(*text);
    if (!document.is_object()) continue;
    kept.push_back({i, std::move(document)});
  }
  if (kept.empty()) return std::nullopt;
  // A lone bundle is handed back as it came: re-encoding would change its bytes for nothing.
  if (kept.size() == 1) return bundles[kept.front().input];

  std::size_t base = 0;
  std::size_t baseSize = sectionSize(kept[0].object);
  for (std::size_t k = 1; k < kept.size(); ++k) {
    std::size_t size = sectionSize(kept[k].object);
    if (size > baseSize) {
      base = k;
      baseSize = size;
    }
  }

  Json result = kept[base].object;
  for (auto name : bundleSections) {
    std::vector<const Json*> entries;
    for (const auto& k : kept) {
      if (const Json* section = mergeableSection(k.object, name)) {
        for (const auto& entry : *section) entries.push_back(&entry);
      }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Json* a, const Json* b) {
      return timestampOf(*a) < timestampOf(*b);
    });
    Json merged = Json::array();
    for (const Json* entry : entries) merged.push_back(*entry);
    result[std::string(name)] = std::move(merged);
  }

  const Json* longest = nullptr;
  for (const auto& k : kept) {
    auto duration = k.object.find("durationMs");
    if (duration == k.object.end() || !duration->is_number()) continue;
    if (longest == nullptr || *longest < *duration) longest = &*duration;
  }
  if (longest != nullptr) result["durationMs"] = *longest;

  std::string text;
  try {
    text = result.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return Gzip::encode(asBytes(text));
}

}  // namespace orvex
