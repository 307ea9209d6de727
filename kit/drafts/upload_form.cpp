/*
 * Compares UploadForm values and converts them to and from "draft.json". Texts compare by
 * canonical equivalence, while folder and visibility use text_equality::same. Ranges and marks
 * compare by their own equality. Encoding leaves out absent optionals. Decoding reads every key
 * strictly, and lists must be arrays whose elements decode through their own from_json.
 */
#include "kit/drafts/upload_form.hpp"

#include "kit/drafts/json_fields.hpp"
#include "kit/service/text_equality.hpp"
#include "platform/unicode.hpp"

namespace orvex {

bool UploadForm::operator==(const UploadForm& other) const {
  using platform::canonicallyEqual;
  using text_equality::same;
  // Ids the user typed compare by canonical equivalence. Folder and visibility, which may be
  // absent, go through `same`.
  return canonicallyEqual(workspaceId, other.workspaceId) && same(folderId, other.folderId) &&
         same(visibility, other.visibility) && canonicallyEqual(title, other.title) &&
         canonicallyEqual(description, other.description) && trim == other.trim &&
         cuts == other.cuts && marks == other.marks;
}

void to_json(nlohmann::json& json, const UploadForm& form) {
  json = nlohmann::json::object();
  json["workspaceId"] = form.workspaceId;
  if (form.folderId) json["folderId"] = *form.folderId;
  if (form.visibility) json["visibility"] = *form.visibility;
  json["title"] = form.title;
  json["description"] = form.description;
  if (form.trim) json["trim"] = *form.trim;
  if (form.cuts) json["cuts"] = *form.cuts;
  if (form.marks) {
    nlohmann::json marks = nlohmann::json::array();
    // Each mark is converted into a finished value before it joins the array.
    for (const Mark& mark : *form.marks) marks.push_back(json_fields::toJson(mark));
    json["marks"] = std::move(marks);
  }
}

void from_json(const nlohmann::json& json, UploadForm& form) {
  using namespace json_fields;
  object(json, "form");
  form.workspaceId = requiredText(json, "workspaceId");
  form.folderId = optionalText(json, "folderId");
  form.visibility = optionalText(json, "visibility");
  form.title = requiredText(json, "title");
  form.description = requiredText(json, "description");
  form.trim = optionalRecord<SecondsRange>(json, "trim");
  // Reset first, so decoding into a reused form clears cuts that the JSON lacks.
  form.cuts.reset();
  if (const nlohmann::json* cuts = optionalValue(json, "cuts")) {
    // Checked here so a non-list fails with a DraftCodingError naming "cuts".
    if (!cuts->is_array()) fail("cuts", "is not a list");
    // Each element decodes through SecondsRange's from_json, so a bad element fails naming
    // "range".
    form.cuts = cuts->get<std::vector<SecondsRange>>();
  }
  // Reset for the same reason as the cuts, so absent marks never linger from an earlier value.
  form.marks.reset();
  if (const nlohmann::json* marks = optionalValue(json, "marks")) {
    if (!marks->is_array()) fail("marks", "is not a list");
    form.marks = marks->get<std::vector<Mark>>();
  }
}

}  // namespace orvex
