/*
 * Tests how an InAppCard is decoded from JSON through nlohmann's get. Every case starts from one
 * full card and changes a single key. The decode helper turns a DecodingError into no value, so a
 * case can assert that decoding failed without its own try block; an error of any other type still
 * escapes and fails the test. The tests pin down which keys are required, how strictly numbers and
 * texts are typed, that a bad image URL gives no image instead of failing, and that equality
 * compares texts by canonical equivalence.
 */
#include "kit/service/in_app_card.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"

namespace orvex {
namespace {

using nlohmann::json;

// The reference card. "extra" and the first button's "style" are keys the card has no field for;
// DecodesACard shows they are ignored and that each button keeps only its title and destination.
json fullCard() {
  return json::parse(R"({"campaign":7,"variant":"b","title":"New","body":"Try it",
      "image_url":"https://cdn.test/a.png","extra":[1],
      "buttons":[{"title":"Open","destination":"screen:library","style":"x"},
                 {"title":"Later","destination":"card:8"}]})");
}

std::optional<InAppCard> decode(const json& value) {
  try {
    return value.get<InAppCard>();
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

TEST(InAppCardTest, DecodesACard) {
  std::optional<InAppCard> card = decode(fullCard());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->id(), 7);
  EXPECT_EQ(card->variant, "b");
  EXPECT_EQ(card->title, "New");
  EXPECT_EQ(card->body, "Try it");
  // The expected image is the same text run through platform::URL::parse, so the comparison is
  // between parsed URLs.
  EXPECT_EQ(card->imageUrl, platform::URL::parse("https://cdn.test/a.png"));
  EXPECT_EQ(card->buttons,
            (std::vector<InAppCard::Button>{{"Open", "screen:library"}, {"Later", "card:8"}}));
}

// Each case starts from a fresh fullCard(), so changes never add up across cases; hasImage is
// checked only when the card decodes.
TEST(InAppCardTest, ImageURLIsLenientAndEverythingElseRequired) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool decodes;
    bool hasImage;
  };
  // A bad image URL never makes decoding fail: an empty, null, numeric, object, missing or
  // unparsable value (a space in the path) gives no image. The campaign must be an integer within
  // int64. INT64_MAX and INT64_MIN decode, but 9223372036854775808, one past INT64_MAX and written
  // as unsigned, fails instead of wrapping. "7" and 7.5 also fail. An empty buttons array is
  // valid, while missing, null or object buttons fail, as does a button missing its destination or
  // with a numeric title.
  const std::vector<Case> cases = {
      {"image empty", [](json& j) { j["image_url"] = ""; }, true, false},
      {"image null", [](json& j) { j["image_url"] = nullptr; }, true, false},
      {"image number", [](json& j) { j["image_url"] = 5; }, true, false},
      {"image object", [](json& j) { j["image_url"] = json::object(); }, true, false},
      {"image missing", [](json& j) { j.erase("image_url"); }, true, false},
      {"image not a URL", [](json& j) { j["image_url"] = "https://cdn.test/a b"; }, true, false},
      {"campaign at the top", [](json& j) { j["campaign"] = INT64_MAX; }, true, true},
      {"campaign at the bottom", [](json& j) { j["campaign"] = INT64_MIN; }, true, true},
      {"campaign one past", [](json& j) { j["campaign"] = 9223372036854775808ull; }, false, false},
      {"campaign as text", [](json& j) { j["campaign"] = "7"; }, false, false},
      {"campaign fraction", [](json& j) { j["campaign"] = 7.5; }, false, false},
      {"no campaign", [](json& j) { j.erase("campaign"); }, false, false},
      {"no variant", [](json& j) { j.erase("variant"); }, false, false},
      {"title null", [](json& j) { j["title"] = nullptr; }, false, false},
      {"body number", [](json& j) { j["body"] = 1; }, false, false},
      {"no buttons", [](json& j) { j.erase("buttons"); }, false, false},
      {"buttons null", [](json& j) { j["buttons"] = nullptr; }, false, false},
      {"buttons object", [](json& j) { j["buttons"] = json::object(); }, false, false},
      {"no buttons at all", [](json& j) { j["buttons"] = json::array(); }, true, true},
      {"button without destination", [](json& j) { j["buttons"][1].erase("destination"); }, false,
       false},
      {"button title number", [](json& j) { j["buttons"][0]["title"] = 3; }, false, false},
  };
  for (const Case& c : cases) {
    json value = fullCard();
    c.change(value);
    std::optional<InAppCard> card = decode(value);
    EXPECT_EQ(card.has_value(), c.decodes) << c.name;
    if (card) {
      EXPECT_EQ(card->imageUrl.has_value(), c.hasImage) << c.name;
    }
  }
  // A top-level array is not an object, so it fails before any key is read.
  EXPECT_FALSE(decode(json::array()));
}

TEST(InAppCardTest, EqualityIsFieldWise) {
  InAppCard card = *decode(fullCard());
  InAppCard same = card;
  same.title = "Ne\u0301w";  // not the same text
  EXPECT_NE(card, same);
  card.title = "Caf\u00E9";
  same.title = "Cafe\u0301";  // canonically the same text
  EXPECT_EQ(card, same);
  same.buttons[1].destination = "card:9";
  EXPECT_NE(card, same);
  // Reset `same` to `card` so that only the missing image can make them differ.
  same = card;
  same.imageUrl.reset();
  EXPECT_NE(card, same);
}

}  // namespace
}  // namespace orvex
