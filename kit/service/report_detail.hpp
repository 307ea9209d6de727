#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/internet_date.hpp"
#include "platform/url.hpp"

namespace orvex {

// One report of the service in detail: its metadata, the AI summary when there is one, who made
// it and the links to its media files by role. Identified by `id`.
struct ReportDetail {
  // The person who made a report.
  struct Person {
    std::string name;
    // Texts compare by canonical equivalence.
    bool operator==(const Person& other) const;
  };

  // The service's AI summary of a report.
  struct AI {
    std::string status;
    std::optional<std::string> title{};
    std::optional<std::string> summary{};
    std::optional<std::vector<std::string>> steps{};
    std::optional<std::string> likelyCause{};
    // Field-wise; texts compare by canonical equivalence.
    bool operator==(const AI& other) const;
  };

  std::string id;
  std::string kind;
  std::string title;
  std::string status;
  platform::Instant createdAt;
  std::optional<std::int64_t> durationMs{};
  // The address of the recorded page, kept as text whether or not it parses as a URL.
  std::optional<std::string> pageUrl{};
  std::optional<std::string> description{};
  std::optional<std::int64_t> consoleErrors{};
  std::optional<std::int64_t> failedRequests{};
  std::optional<platform::URL> thumbnailUrl{};
  platform::URL shareUrl;
  // The report's files by role ("video", "image", "logs", and any other the service names).
  std::map<std::string, platform::URL> media;
  std::optional<AI> ai{};
  std::optional<Person> createdBy{};
  std::optional<bool> isCreator{};

  // True when `kind` is exactly "video" or "replay".
  bool isVideo() const;
  // The media URL of the role "video", "image" or "logs"; absent when `media` lacks the key.
  std::optional<platform::URL> video() const;
  std::optional<platform::URL> image() const;
  std::optional<platform::URL> logs() const;

  // Field-wise; texts compare by canonical equivalence, the date as an instant, URLs by text.
  bool operator==(const ReportDetail& other) const;
};

// Read from objects whose keys the generic fetch has renamed from snake_case. Throw DecodingError
// when the object lacks a required key or a value has the wrong type.
void from_json(const nlohmann::json& json, ReportDetail::Person& person);
void from_json(const nlohmann::json& json, ReportDetail::AI& ai);

}  // namespace orvex

namespace nlohmann {
// A URL has no empty value, so the record is decoded by value.
template <>
struct adl_serializer<orvex::ReportDetail> {
  // Required: "id", "kind", "title", "status", the date "createdAt", the URL "shareUrl" and
  // "media" (an object of URLs). Optional (absent or null): "durationMs", "pageUrl",
  // "description", "consoleErrors", "failedRequests", "thumbnailUrl", "ai", "createdBy",
  // "isCreator". A value of the wrong type in any field, a URL that does not parse, or an "ai" or
  // "createdBy" without its required key throws orvex::DecodingError for the whole record.
  static orvex::ReportDetail from_json(const json& value);
};
}  // namespace nlohmann
