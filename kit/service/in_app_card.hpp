#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.hpp"

namespace orvex {

// One in-app card as the service sends it; read with its keys as written.
struct InAppCard {
  // One button of a card.
  struct Button {
    std::string title;
    // A destination text, parsed by PushDestination::parse only when the button is used.
    std::string destination;
    // Field-wise, texts by canonical equivalence.
    bool operator==(const Button& other) const;
  };

  std::int64_t campaign = 0;
  std::string variant;
  std::string title;
  std::string body;
  std::optional<platform::URL> imageUrl;
  std::vector<Button> buttons;

  // A card is identified by its campaign.
  std::int64_t id() const { return campaign; }

  // Field-wise, texts by canonical equivalence, the URL by its text.
  bool operator==(const InAppCard& other) const;
};

// Reads {"campaign", "variant", "title", "body", "image_url", "buttons"}. All but "image_url"
// are required and must have their type (DecodingError naming the key otherwise); "image_url" is
// read only when it is non-empty text that parses as a URL, and is otherwise left absent.
void from_json(const nlohmann::json& json, InAppCard& card);
// Reads {"title", "destination"}, both required text.
void from_json(const nlohmann::json& json, InAppCard::Button& button);

}  // namespace orvex
