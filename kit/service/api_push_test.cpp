/*
 * Tests the push operations on APIClient against a local ServiceServer: install registration,
 * consent and activity switches, in-app cards, view marks and campaign events. Each test builds a
 * testing::APIService, registers replies by method and target, calls the client, then inspects the
 * recorded requests and any APIError that errorOf caught. The kOperations table and
 * acceptEveryOperation let the last two tests run all six operations against stores that hold a
 * token, hold none, cannot be read, or hold one the request refuses. They check when Authorization
 * is sent and which operations throw.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/service/api_client.hpp"
#include "kit/service/memory_token_store.hpp"
#include "testing/api_service.hpp"
#include "testing/service_server.hpp"
#include "testing/thrown.hpp"

namespace orvex {
namespace {

using nlohmann::json;
using testing::ServiceServer;
using Reply = ServiceServer::Reply;
using Service = testing::APIService;
using testing::errorOf;

// A store whose read always fails: no real store can be made to fail on demand.
struct UnreadableStore : TokenStore {
  // Throwing on read shows that an unreadable store is treated as signed out and the call goes
  // unauthorized.
  std::optional<std::string> read() override { throw std::runtime_error("locked"); }
  void write(const std::string&) override {}
  void remove() override {}
};

// A full consent reply; kState is the PushState it must decode to, so every test compares against
// one constant.
const Reply kConsent =
    Reply::json(200, R"({"news":true,"cards":false,"activity":{"views":false}})");
const PushState kState{true, false, {{"views", false}}};

const char* kCard = R"({"campaign":7,"variant":"a","title":"T","body":"B",
                        "buttons":[{"title":"Go","destination":"screen:library"}]})";

TEST(PushOperationsTest, RegisterInstallSendsTheRegistrationWithTheCallersHeaders) {
  Service service;
  service.server.on("POST", "/api/push/installs/", kConsent);
  // Arguments follow the body's order from install_id through time_zone; platform is not among
  // them and comes out as "ios".
  InstallRegistration registration("i-1", "push", "production", "2.3.1", "fr_CH", "CH", "");
  // The caller's User-Agent and X-Client are kept, but its Content-Type is replaced by
  // application/json.
  PushState state = service.client.registerInstall(
      registration,
      {{"X-Client", "desk"}, {"User-Agent", "Mine/1"}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(state, kState);
  auto sent = service.only();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/push/installs/");
  EXPECT_EQ(json::parse(sent.body), (json{{"install_id", "i-1"},
                                          {"platform", "ios"},
                                          {"push_token", "push"},
                                          {"apns_env", "production"},
                                          {"app_version", "2.3.1"},
                                          {"locale", "fr_CH"},
                                          {"region", "CH"},
                                          {"time_zone", ""}}));
  EXPECT_EQ(sent.header("X-Client"), "desk");
  EXPECT_EQ(sent.header("User-Agent"), "Mine/1");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Device tok");

  // The platform is the one field that can change.
  registration.platform = "macos";
  service.client.registerInstall(registration, {});
  EXPECT_EQ(json::parse(service.server.requests().back().body)["platform"], "macos");
}

TEST(PushOperationsTest, ConsentAndActivityPostTheirBodiesToTheConsentPath) {
  struct Case {
    std::function<PushState(const APIClient&)> call;
    std::string target;
    json body;
  };
  // An unset flag leaves its key out rather than sending false. The install is encoded as one
  // segment, with / as %2F and ? as %3F.
  const std::vector<Case> cases = {
      {[](const APIClient& c) { return c.setConsent("abc", std::nullopt, std::nullopt); },
       "/api/push/installs/abc/consent/", json::object()},
      {[](const APIClient& c) { return c.setConsent("abc", false, std::nullopt); },
       "/api/push/installs/abc/consent/", json{{"news", false}}},
      {[](const APIClient& c) { return c.setConsent("abc", std::nullopt, true); },
       "/api/push/installs/abc/consent/", json{{"cards", true}}},
      {[](const APIClient& c) { return c.setConsent("a/b?c", true, false); },
       "/api/push/installs/a%2Fb%3Fc/consent/", json{{"news", true}, {"cards", false}}},
      {[](const APIClient& c) { return c.setActivity("abc", ActivitySwitch::sdkReports, true); },
       "/api/push/installs/abc/consent/", json{{"activity", {{"sdk_reports", true}}}}},
      {[](const APIClient& c) { return c.setActivity("abc", ActivitySwitch::views, false); },
       "/api/push/installs/abc/consent/", json{{"activity", {{"views", false}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body.dump());
    Service service;
    service.server.on("POST", "/api/push/installs/abc/consent/", kConsent);
    service.server.on("POST", "/api/push/installs/a%2Fb%3Fc/consent/", kConsent);
    EXPECT_EQ(c.call(service.client), kState);
    auto sent = service.only();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(json::parse(sent.body), c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
  }
}

// news and cards must both be present booleans, but extra keys are ignored, and an activity entry
// whose value is not a boolean simply does not appear. A 200 carrying the storage_full detail maps
// to storageFull.
TEST(PushOperationsTest, PushStateRepliesAreStrictAndFailuresGoThroughTheErrorMapping) {
  struct Case {
    Reply reply;
    std::optional<PushState> state;
    std::optional<APIError> error;
  };
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"news":true,"cards":false})"), PushState{true, false, {}},
       std::nullopt},
      {Reply::json(200, R"({"news":false,"cards":true,"activity":{"views":"no"},"x":1})"),
       PushState{false, true, {}}, std::nullopt},
      {Reply::json(200, R"({"news":true})"), std::nullopt, APIError::server(200)},
      {Reply::json(200, R"({"news":1,"cards":false})"), std::nullopt, APIError::server(200)},
      {Reply::json(200, "not json"), std::nullopt, APIError::server(200)},
      {Reply::json(200, R"({"detail":"storage_full"})"), std::nullopt, APIError::storageFull()},
      {Reply::json(201, R"({"news":true,"cards":false})"), std::nullopt, APIError::server(201)},
      {Reply::json(401, "{}"), std::nullopt, APIError::disconnected()},
      {Reply::json(403, R"({"detail":"account_suspended"})"), std::nullopt, APIError::suspended()},
      {Reply::json(507, "{}"), std::nullopt, APIError::workspaceFull()},
      {Reply::json(500, ""), std::nullopt, APIError::server(500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // All three PushState operations share one decode-and-map path, so each reply runs through all
    // three.
    for (int operation = 0; operation < 3; ++operation) {
      Service service;
      service.server.on("POST", "/api/push/installs/", c.reply);
      service.server.on("POST", "/api/push/installs/i/consent/", c.reply);
      std::optional<PushState> state;
      auto error = errorOf([&] {
        if (operation == 0)
          state = service.client.registerInstall({"i", "", "", "", "", "", ""}, {});
        if (operation == 1) state = service.client.setConsent("i", true, std::nullopt);
        if (operation == 2) state = service.client.setActivity("i", ActivitySwitch::links, true);
      });
      EXPECT_EQ(state, c.state) << operation;
      EXPECT_EQ(error, c.error) << operation;
    }
  }
  // The request's own failures pass through.
  APIClient nowhere(*platform::URL::parse(ServiceServer::closedPortOrigin()),
                    std::make_shared<MemoryTokenStore>("tok"));
  EXPECT_EQ(errorOf([&] { nowhere.setConsent("i", true, true); }), APIError::offline());
}

// cards() is a body-less GET that carries the install text verbatim in X-Orvex-Install, not in the
// path. A 200 yields cards only from a JSON array whose every element decodes; an object, HTML or
// a detail body gives an empty list without error. Non-200 statuses go through the mapping; for
// example, 404 with workspace_storage_full becomes workspaceFull.
TEST(PushOperationsTest, CardsSendTheInstallHeaderAndReadOnlyAWholeList) {
  struct Case {
    Reply reply;
    std::vector<std::int64_t> campaigns;
    std::optional<APIError> error;
  };
  const std::string card = kCard;
  const std::vector<Case> cases = {
      {Reply::json(200, "[" + card + "]"), {7}, std::nullopt},
      {Reply::json(200, "[]"), {}, std::nullopt},
      {Reply::json(200, "<html>"), {}, std::nullopt},
      {Reply::json(200, card), {}, std::nullopt},
      {Reply::json(200, R"({"detail":"storage_full"})"), {}, std::nullopt},
      // One card that does not decode empties the whole list.
      {Reply::json(200, "[" + card + R"(,{"campaign":8,"variant":"a","title":"T","body":"B"}])"),
       {},
       std::nullopt},
      {Reply::json(500, "{}"), {}, APIError::server(500)},
      {Reply::json(401, "{}"), {}, APIError::disconnected()},
      {Reply::json(404, R"({"detail":"workspace_storage_full"})"), {}, APIError::workspaceFull()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    Service service;
    service.server.on("GET", "/api/push/cards/", c.reply);
    std::vector<InAppCard> cards;
    EXPECT_EQ(errorOf([&] { cards = service.client.cards("in/stall 1"); }), c.error);
    std::vector<std::int64_t> campaigns;
    for (const InAppCard& each : cards) campaigns.push_back(each.campaign);
    EXPECT_EQ(campaigns, c.campaigns);
    auto sent = service.only();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/api/push/cards/");
    EXPECT_EQ(sent.header("X-Orvex-Install"), "in/stall 1");
    EXPECT_EQ(sent.headerCount("Content-Type"), 0u);
    EXPECT_EQ(sent.body, "");
  }
  // An install text that could end the header line is refused by the request core, unsent.
  Service service;
  // Each text holds CR, LF or NUL; the third is built with length 3 so the NUL stays in the
  // string.
  for (std::string install :
       {std::string("i\r\nX-Evil: 1"), std::string("i\n"), std::string("i\0j", 3)}) {
    EXPECT_EQ(errorOf([&] { service.client.cards(install); }), APIError::server(0));
  }
  // One Service handles all three calls, so an empty log shows none of them reached the server.
  EXPECT_TRUE(service.server.requests().empty());
}

// markViewed and pushEvent return normally on a 500 and on an unreachable origin.
TEST(PushOperationsTest, ViewsAndEventsAreSentAndNeverFail) {
  Service service;
  service.server.on("POST", "/api/recordings/r%2F1/view/", Reply::json(500, "{}"));
  service.server.on("POST", "/api/push/events/", Reply::json(500, "{}"));
  service.client.markViewed("r/1");
  service.client.pushEvent("i-1", 42, "shown", std::nullopt);
  // INT64_MAX checks that the campaign survives as a 64-bit integer, and button 0 checks that a
  // zero button is still sent.
  service.client.pushEvent("i-1", INT64_MAX, "tapped", 0);
  auto sent = service.server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/recordings/r%2F1/view/");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].headerCount("Content-Type"), 0u);
  EXPECT_EQ(sent[1].target, "/api/push/events/");
  EXPECT_EQ(json::parse(sent[1].body),
            (json{{"install_id", "i-1"}, {"campaign", 42}, {"event", "shown"}}));
  EXPECT_EQ(
      json::parse(sent[2].body),
      (json{{"install_id", "i-1"}, {"campaign", INT64_MAX}, {"event", "tapped"}, {"button", 0}}));
  EXPECT_TRUE(json::parse(sent[2].body)["button"].is_number());

  APIClient nowhere(*platform::URL::parse(ServiceServer::closedPortOrigin()),
                    std::make_shared<MemoryTokenStore>("tok"));
  nowhere.markViewed("r");
  nowhere.pushEvent("i", 1, "e", 2);
  // A text that cannot be written as JSON drops the body, not the request.
  service.client.pushEvent("i", 1, "bad\xFF", std::nullopt);
  // The fourth request exists even though its JSON body could not be produced.
  ASSERT_EQ(service.server.requests().size(), 4u);
  EXPECT_EQ(service.server.requests()[3].body, "");
  EXPECT_EQ(service.server.requests()[3].headerCount("Content-Type"), 0u);
}

// The six operations, each against a service that accepts it; `throws` for the four that may fail.
struct Operation {
  const char* name;
  bool throws;
  std::function<void(const APIClient&)> call;
};
const std::vector<Operation> kOperations = {
    {"registerInstall", true,
     [](const APIClient& c) {
       c.registerInstall({"i", "", "", "", "", "", ""}, {});
     }},
    {"setConsent", true, [](const APIClient& c) { c.setConsent("i", true, true); }},
    {"setActivity", true,
     [](const APIClient& c) { c.setActivity("i", ActivitySwitch::teammates, false); }},
    {"cards", true, [](const APIClient& c) { c.cards("i"); }},
    {"markViewed", false, [](const APIClient& c) { c.markViewed("r"); }},
    {"pushEvent", false, [](const APIClient& c) { c.pushEvent("i", 1, "e", std::nullopt); }},
};

// Gives a 200 on every route kOperations reaches, for install "i" and recording "r", so any
// failure in the tests below comes from the token store.
void acceptEveryOperation(ServiceServer& server) {
  server.on("POST", "/api/push/installs/", kConsent);
  server.on("POST", "/api/push/installs/i/consent/", kConsent);
  server.on("GET", "/api/push/cards/", Reply::json(200, "[]"));
  server.on("POST", "/api/recordings/r/view/", Reply::json(200, "{}"));
  server.on("POST", "/api/push/events/", Reply::json(200, "{}"));
}

// Gives a token on its first read only, as when the user signs out between the operation's own
// read and the request's.
struct VanishingStore : TokenStore {
  // Counts reads per store, so the second read, made by the request itself, finds nothing.
  int reads = 0;
  std::optional<std::string> read() override {
    return reads++ == 0 ? std::optional<std::string>("tok") : std::nullopt;
  }
  void write(const std::string&) override {}
  void remove() override {}
};

// Every operation must send its request. Authorization appears once, with the token, when the
// store can be read, and is absent when the store is empty or its read throws. No operation fails
// in these cases.
TEST(PushOperationsTest, EachOperationIsAuthorizedExactlyWhenATokenIsStored) {
  struct Store {
    const char* name;
    std::function<std::shared_ptr<TokenStore>()> make;
    std::optional<std::string> authorization;
  };
  const std::vector<Store> stores = {
      {"token", [] { return std::make_shared<MemoryTokenStore>("tok"); }, "Device tok"},
      {"none", [] { return std::make_shared<MemoryTokenStore>(); }, std::nullopt},
      {"unreadable", [] { return std::make_shared<UnreadableStore>(); }, std::nullopt},
  };
  for (const Store& store : stores) {
    for (const Operation& operation : kOperations) {
      SCOPED_TRACE(std::string(store.name) + " " + operation.name);
      Service service(store.make());
      acceptEveryOperation(service.server);
      EXPECT_EQ(errorOf([&] { operation.call(service.client); }), std::nullopt);
      auto sent = service.only();
      EXPECT_EQ(sent.headerCount("Authorization"), store.authorization ? 1u : 0u);
      EXPECT_EQ(sent.header("Authorization"), store.authorization);
    }
  }
}

TEST(PushOperationsTest, AStoredTokenTheRequestRefusesSendsNothing) {
  // A token that cannot go into a header, and one that is gone by the time the request reads it
  // again: the request fails before sending, the four throwing operations pass that on, and the
  // other two drop it.
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<TokenStore>()>>> stores = {
      {"CR LF", [] { return std::make_shared<MemoryTokenStore>("tok\r\nX-Evil: 1"); }},
      {"LF", [] { return std::make_shared<MemoryTokenStore>("tok\n"); }},
      {"CR", [] { return std::make_shared<MemoryTokenStore>("\rtok"); }},
      {"NUL", [] { return std::make_shared<MemoryTokenStore>(std::string("to\0k", 4)); }},
      {"vanishing", [] { return std::make_shared<VanishingStore>(); }},
  };
  for (const auto& [name, make] : stores) {
    for (const Operation& operation : kOperations) {
      SCOPED_TRACE(std::string(name) + " " + operation.name);
      Service service(make());
      acceptEveryOperation(service.server);
      std::optional<APIError> error;
      // Wrapping errorOf shows that the refusal never escapes as an exception of another type.
      EXPECT_NO_THROW(error = errorOf([&] { operation.call(service.client); }));
      // The four throwing operations report disconnected, the kind for no usable device token.
      EXPECT_EQ(error, operation.throws ? std::optional(APIError::disconnected()) : std::nullopt);
      EXPECT_TRUE(service.server.requests().empty());
    }
  }
}

}  // namespace
}  // namespace orvex
