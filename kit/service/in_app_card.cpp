/*
 * Gives cards and their buttons equality with canonical text comparison, and reads both from JSON.
 * The card reader takes its buttons array through json_field::records as InAppCard::Button values.
 */
#include "kit/service/in_app_card.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool InAppCard::Button::operator==(const Button& other) const {
  using text_equality::same;
  return same(title, other.title) && same(destination, other.destination);
}

bool InAppCard::operator==(const InAppCard& other) const {
  using text_equality::same;
  // campaign and imageUrl use plain ==. The buttons vectors are compared element by element in
  // order with Button's ==, so the same buttons in another order are unequal.
  return campaign == other.campaign && same(variant, other.variant) && same(title, other.title) &&
         same(body, other.body) && imageUrl == other.imageUrl && buttons == other.buttons;
}

void from_json(const nlohmann::json& json, InAppCard::Button& button) {
  json_field::requireObject(json, "card button");
  button.title = json_field::text(json, "title");
  button.destination = json_field::text(json, "destination");
}

void from_json(const nlohmann::json& json, InAppCard& card) {
  json_field::requireObject(json, "in-app card");
  card.campaign = json_field::integer(json, "campaign");
  card.variant = json_field::text(json, "variant");
  card.title = json_field::text(json, "title");
  card.body = json_field::text(json, "body");
  // Reset first because from_json fills an existing card: without it an earlier image would
  // survive when the new JSON has none, a non-text value, or text that does not parse.
  card.imageUrl.reset();
  // A missing or non-text image_url is skipped without an error, unlike the required keys.
  if (auto it = json.find("image_url"); it != json.end() && it->is_string()) {
    card.imageUrl = platform::URL::parse(it->get<std::string>());
  }
  card.buttons = json_field::records<InAppCard::Button>(json, "buttons");
}

}  // namespace orvex
