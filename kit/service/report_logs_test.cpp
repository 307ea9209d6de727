/*
 * Checks ReportLogs::parse and Request::failed against fixed inputs. One bundle is read both plain
 * and gzip-compressed and compared with one expected value. The integer rule is applied to the
 * same value in three fields at once. Further tests cover how device entries become text, how one
 * non-object element empties its list, and where failed() draws its line. The last test serves a
 * compressed bundle from a ServiceServer, fetches the report detail through APIClient, downloads
 * the file its logs link names through the same URLSession, and parses the downloaded bytes.
 */
#include "kit/service/report_logs.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "OrvexCore/gzip.hpp"
#include "kit/service/api_client.hpp"
#include "kit/service/memory_token_store.hpp"
#include "testing/service_server.hpp"

namespace orvex {
namespace {

using Console = ReportLogs::Console;
using Request = ReportLogs::Request;
using testing::ServiceServer;

// Lets each case be written as JSON text; asBytes turns it into the span parse takes.
std::optional<ReportLogs> parse(std::string_view text) { return ReportLogs::parse(asBytes(text)); }

// The encoder's result is dereferenced directly, so these tests rely on encoding their short texts
// succeeding.
Bytes gzipped(std::string_view text) { return *Gzip::encode(asBytes(text)); }

// Holds keys parse skips ("websocket" and a top-level "durationMs") beside the three it reads,
// plus entries that leave fields out, so kExpected shows both skipping and defaults.
const std::string kBundle =
    R"({"console":[{"t":5,"level":"error","text":"boom"},{}],)"
    R"("network":[{"t":7,"method":"POST","url":"https://a.test/x","status":500,"durationMs":12},)"
    R"({"url":"https://a.test/y","error":"timeout"}],"device":{"os":"Linux","cores":8},)"
    R"("websocket":[],"durationMs":4000})";

// The defaults show here: the empty console object becomes id 1, t 0, level "log" and empty text,
// and the request with only url and error gets method "GET" and no status or duration. The device
// number 8 is kept as the text "8", and the map orders "cores" before "os".
const ReportLogs kExpected{
    {Console{0, 5, "error", "boom"}, Console{1, 0, "log", ""}},
    {Request{0, 7, "POST", "https://a.test/x", 500, 12, std::nullopt},
     Request{1, 0, "GET", "https://a.test/y", std::nullopt, std::nullopt, "timeout"}},
    {{"cores", "8"}, {"os", "Linux"}}};

TEST(ReportLogsTest, ReadsGzipAndPlainAlike) {
  EXPECT_EQ(parse(kBundle), kExpected);
  EXPECT_EQ(ReportLogs::parse(gzipped(kBundle)), kExpected);

  // A flipped CRC bit makes the gzip layer fail; the raw bytes are not JSON.
  Bytes damaged = gzipped(kBundle);
  // size() - 8 is the first byte of the gzip trailer, whose first four bytes are the CRC-32 of the
  // uncompressed data.
  damaged[damaged.size() - 8] ^= 0x01;
  EXPECT_EQ(ReportLogs::parse(damaged), std::nullopt);

  // A top-level array is refused even when it holds an object: only an object yields logs.
  // Sections of the wrong shape instead give an empty ReportLogs rather than no result.
  const std::vector<std::pair<std::string, std::optional<ReportLogs>>> cases = {
      {"[]", std::nullopt},
      {R"([{"console":[]}])", std::nullopt},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"{", std::nullopt},
      // A number beyond what a double holds is not read as JSON at all.
      {R"({"console":[{"t":1e400}]})", std::nullopt},
      {"{}", ReportLogs{}},
      {R"({"console":{},"network":"x","device":[]})", ReportLogs{}},
  };
  for (const auto& [text, logs] : cases) EXPECT_EQ(parse(text), logs) << text;
}

TEST(ReportLogsTest, NumberRule) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Truncation toward zero turns 1.9 into 1, -1.9 into -1 and -0.5 into 0. 9223372036854775808 is
  // one past the int64 maximum, and 9.3e18 exceeds that maximum of about 9.22e18, so both count as
  // missing.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"12", 12},
      {"-3", -3},
      {"2.0", 2},
      {"1.5", 1},
      {"1.9", 1},
      {"-1.9", -1},
      {"-0.5", 0},
      {"true", 1},
      {"false", 0},
      {"\"7\"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // Past the 64-bit range, as an integer or as a double: nothing.
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"9.3e18", std::nullopt},
      {"-9.3e18", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    // For "1.5" this builds {"console":[{"t":1.5}],"network":[{"status":1.5,"durationMs":1.5}]}.
    auto logs = parse(R"({"console":[{"t":)" + value + R"(}],"network":[{"status":)" + value +
                      R"(,"durationMs":)" + value + "}]}");
    ASSERT_TRUE(logs) << value;
    // Console t is not optional, so a missing number shows up as its default 0, hence value_or(0).
    EXPECT_EQ(logs->console.at(0).t, expected.value_or(0)) << value;
    // Network t is never written, so it must stay 0 whatever value is tried in the neighbouring
    // fields.
    EXPECT_EQ(logs->network.at(0).t, 0) << value;
    EXPECT_EQ(logs->network.at(0).status, expected) << value;
    EXPECT_EQ(logs->network.at(0).durationMs, expected) << value;
  }
  // Only the camel-case key is a duration.
  EXPECT_EQ(parse(R"({"network":[{"duration_ms":5}]})")->network.at(0).durationMs, std::nullopt);
}

TEST(ReportLogsTest, DeviceKeepsNonEmptyTextAndNumbers) {
  auto logs =
      parse(R"({"device":{"name":"box","empty":"","n":3,"on":true,"off":false,"half":1.5,)"
            R"("whole":2.0,"big":1e300,"huge":18446744073709551615,"obj":{"a":1},)"
            R"("list":["x"],"none":null}})");
  ASSERT_TRUE(logs);
  // Empty strings, objects, arrays and null are dropped; true and false become "1" and "0"; 2.0
  // prints as "2" and 1e300 as "1e+300". 18446744073709551615, which counts as missing under the
  // entries' number rule, is kept here as its digits.
  EXPECT_EQ(logs->device, (std::map<std::string, std::string>{{"name", "box"},
                                                              {"n", "3"},
                                                              {"on", "1"},
                                                              {"off", "0"},
                                                              {"half", "1.5"},
                                                              {"whole", "2"},
                                                              {"big", "1e+300"},
                                                              {"huge", "18446744073709551615"}}));
}

TEST(ReportLogsTest, OneNonObjectEmptiesOnlyItsOwnList) {
  auto logs =
      parse(R"({"console":[{"text":"a"},3,{"text":"b"}],"network":[{"url":"u"},{"url":"v"}]})");
  ASSERT_TRUE(logs);
  // The single 3 empties the whole console list, not just that element, while network is read in
  // full.
  EXPECT_TRUE(logs->console.empty());
  ASSERT_EQ(logs->network.size(), 2u);
  EXPECT_EQ(logs->network[1],
            (Request{1, 0, "GET", "v", std::nullopt, std::nullopt, std::nullopt}));

  // Fields of the wrong type fall back to their defaults; ids count every element.
  logs = parse(R"({"console":[{"level":5,"text":null},{"level":"warn","text":"w","t":"3"}],)"
               R"("network":[{"method":1,"url":2,"status":"404","error":7}]})");
  ASSERT_TRUE(logs);
  // A level of 5 and a null text fall back to "log" and empty. A "t" of "3" gives 0, since strings
  // are not numbers.
  EXPECT_EQ(logs->console,
            (std::vector<Console>{Console{0, 0, "log", ""}, Console{1, 0, "warn", "w"}}));
  // Every field of the wrong type falls back: method to "GET", url to empty, and the string status
  // "404" counts as missing.
  EXPECT_EQ(logs->network.at(0),
            (Request{0, 0, "GET", "", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ReportLogsTest, FailedRequests) {
  // The boundaries are 399 against 400, status 0 counting as failed, and -1 not counting. An error
  // fails the request even with status 200.
  const std::vector<std::tuple<std::optional<std::int64_t>, std::optional<std::string>, bool>>
      cases = {
          {399, std::nullopt, false}, {400, std::nullopt, true},
          {0, std::nullopt, true},    {200, std::nullopt, false},
          {-1, std::nullopt, false},  {std::nullopt, "e", true},
          {200, "e", true},           {std::nullopt, std::nullopt, false},
      };
  for (const auto& [status, error, failed] : cases) {
    Request request{0, 0, "GET", "", status, std::nullopt, error};
    EXPECT_EQ(request.failed(), failed) << status.value_or(-999) << " " << error.value_or("-");
  }
}

// A report's logs travel as a gzip-compressed log bundle that the detail's "logs" media names.
TEST(ReportLogsTest, ReadsTheLogsOfAFetchedReport) {
  // Besides the three sections parse reads, the bundle carries others ("websocket", "actions",
  // "navigations") that it skips.
  nlohmann::json bundle = {
      {"console",
       {{{"t", 100}, {"level", "log"}, {"text", "started"}},
        {{"t", 250}, {"level", "error"}, {"text", "Uncaught TypeError: x is undefined"}}}},
      {"network",
       {{{"t", 120},
         {"method", "GET"},
         {"url", "https://app.test/api/items"},
         {"status", 200},
         {"durationMs", 35}},
        {{"t", 300},
         {"method", "POST"},
         {"url", "https://app.test/api/save"},
         {"status", 0},
         {"error", "net::ERR_FAILED"}}}},
      {"websocket", nlohmann::json::array()},
      {"actions", {{{"t", 110}, {"type", "click"}}}},
      {"navigations", nlohmann::json::array()},
      {"durationMs", 4000},
      {"device", {{"os", "Linux"}, {"browser", "Chromium"}, {"screenWidth", 1920}}},
  };
  ServiceServer server;
  ServiceServer::Reply logsReply;
  Bytes compressed = gzipped(bundle.dump());
  logsReply.body.assign(compressed.begin(), compressed.end());
  logsReply.contentType = "application/gzip";
  // The detail served below names this route as an absolute URL built from server.origin(), so the
  // download reaches the same server.
  server.on("GET", "/media/r1/logs.json.gz", logsReply);
  server.on(
      "GET", "/api/recordings/r1/",
      ServiceServer::Reply::json(
          200, R"({"id":"r1","kind":"replay","title":"t","status":"ready",)"
               R"("created_at":"2024-05-01T10:20:30.123456Z","share_url":"https://o.test/r1",)"
               R"("media":{"logs":")" +
                   server.origin() + R"(/media/r1/logs.json.gz"}})"));

  // The session is shared with the client so the test can download the logs file through the same
  // URLSession.
  auto session = std::make_shared<platform::URLSession>();
  APIClient client(*platform::URL::parse(server.origin()),
                   std::make_shared<MemoryTokenStore>("abc"), session);
  ReportDetail detail = client.recording("r1");
  ASSERT_TRUE(detail.logs());
  platform::HTTPRequest download;
  download.url = detail.logs()->text();
  platform::HTTPReply file = session->send(download);
  ASSERT_EQ(file.status, 200);
  // The body must arrive exactly as compressed, so the gzip layer is undone by parse itself, not
  // by the download.
  EXPECT_EQ(file.body, compressed);

  auto logs = ReportLogs::parse(file.body);
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->console,
            (std::vector<Console>{Console{0, 100, "log", "started"},
                                  Console{1, 250, "error", "Uncaught TypeError: x is undefined"}}));
  EXPECT_EQ(logs->network,
            (std::vector<Request>{
                Request{0, 120, "GET", "https://app.test/api/items", 200, 35, std::nullopt},
                Request{1, 300, "POST", "https://app.test/api/save", 0, std::nullopt,
                        "net::ERR_FAILED"}}));
  EXPECT_FALSE(logs->network[0].failed());
  EXPECT_TRUE(logs->network[1].failed());
  // The number 1920 is kept as the text "1920".
  EXPECT_EQ(logs->device, (std::map<std::string, std::string>{
                              {"browser", "Chromium"}, {"os", "Linux"}, {"screenWidth", "1920"}}));
}

}  // namespace
}  // namespace orvex
