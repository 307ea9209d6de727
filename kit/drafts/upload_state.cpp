/*
 * Compares, persists and restores the upload state kept in a draft, and decides whether an
 * interrupted upload may resume. Equality treats texts, role keys included, by canonical
 * equivalence. Decoding reads each slot and each done entry through the UploadSlot and text
 * decoders, so any bad entry fails the whole state.
 */
#include "kit/drafts/upload_state.hpp"

#include <algorithm>

#include "kit/drafts/json_fields.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

// Role names are texts, so two maps hold the same roles when their keys are canonically
// equivalent.
std::map<std::string, UploadSlot> canonicalKeys(const std::map<std::string, UploadSlot>& map) {
  std::map<std::string, UploadSlot> out;
  // emplace keeps the first slot when two keys share a canonical form, so the result may be
  // smaller than the input.
  for (const auto& [key, slot] : map) out.emplace(platform::canonicalForm(key), slot);
  return out;
}

}  // namespace

bool UploadState::operator==(const UploadState& other) const {
  using platform::canonicallyEqual;
  // The size check stops a map whose two equivalent keys collapse into one from equalling a map
  // that has a single key. The done list is compared in order.
  return canonicallyEqual(recordingId, other.recordingId) && shareURL == other.shareURL &&
         uploads.size() == other.uploads.size() &&
         canonicalKeys(uploads) == canonicalKeys(other.uploads) &&
         std::equal(done.begin(), done.end(), other.done.begin(), other.done.end(),
                    [](const std::string& a, const std::string& b) {
                      return canonicallyEqual(a, b);
                    }) &&
         form == other.form;
}

bool canRetry(const std::optional<UploadState>& upload, bool finalExists,
              const std::optional<UploadForm>& form) {
  return upload && finalExists && form && *form == upload->form;
}

void to_json(nlohmann::json& json, const UploadState& state) {
  json = nlohmann::json::object();
  json["recordingId"] = state.recordingId;
  json["shareURL"] = state.shareURL;
  nlohmann::json uploads = nlohmann::json::object();
  for (const auto& [role, slot] : state.uploads) uploads[role] = slot;
  json["uploads"] = std::move(uploads);
  json["done"] = state.done;
  json["form"] = json_fields::toJson(state.form);
}

void from_json(const nlohmann::json& json, UploadState& state) {
  using namespace json_fields;
  object(json, "upload");
  state.recordingId = requiredText(json, "recordingId");
  state.shareURL = requiredUrl(json, "shareURL");
  const nlohmann::json& uploads = requiredValue(json, "uploads");
  if (!uploads.is_object()) fail("uploads", "is not an object");
  // Cleared first because from_json may fill a state that already holds roles.
  state.uploads.clear();
  for (const auto& [role, slot] : uploads.items()) state.uploads[role] = slot.get<UploadSlot>();
  const nlohmann::json& done = requiredValue(json, "done");
  if (!done.is_array()) fail("done", "is not a list");
  state.done.clear();
  for (const auto& role : done) state.done.push_back(text(role, "done"));
  state.form = requiredRecord<UploadForm>(json, "form");
}

}  // namespace orvex
