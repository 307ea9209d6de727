// The road from a page to a report's logs, with the shipped scripts: the page script captures
// a real page through ElectronCapture, the bundle script builds a bundle of what it reported,
// and LogBundle merges that with a second bundle.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "OrvexCore/gzip.hpp"
#include "OrvexCore/js_bundler.hpp"
#include "kit/bridge/electron_capture.hpp"
#include "kit/bridge/log_bundle.hpp"
#include "platform/unique_fd.hpp"
#include "testing/headless_chromium.hpp"
#include "testing/wait.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::waitUntil;

// Limit for each wait in these tests, long enough for a headless browser to start, load a page and
// report its events.
constexpr auto kDeadline = 30s;

// The range bounds passed to events() and build() come from this clock, so the recording span is
// endedAt - startedAt in milliseconds.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string text(const Bytes& bytes) { return std::string(asText(bytes)); }

// A loopback port on which nothing listens.
// A loopback port that refuses connections: bound but never listening, and held by `holder`
// for as long as the test runs, so that no other test's server can take it meanwhile. 0 when
// none could be had.
int closedPort(platform::UniqueFd& holder) {
  // Binding to port 0 (address is zero-initialised) lets the kernel pick a free port, which
  // getsockname then reports. Without listen(), a connection to it is refused, so the pages' fetch
  // and WebSocket fail at once.
  holder.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!holder || ::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  // The port is returned in network byte order and converted for use in URLs.
  return ntohs(address.sin_port);
}

// Markers planted in a console argument, a query parameter and a request header. They must reach
// the raw capture and be gone after building and merging.
constexpr const char* kFieldSecret1 = "FIELD-SECRET-1";
constexpr const char* kFieldSecret2 = "FIELD-SECRET-2";
constexpr const char* kHeaderSecret = "HEADER-SECRET-3";

// Logs (with a secret field), fails a fetch that carries a secret field and header, throws, and
// then navigates on.
std::string roadPage(int closed) {
  // Markers and the closed port are spliced between raw-string pieces. The fetch fails, and its
  // finally schedules an uncaught error and, 50 ms later, a move to /next, so one page yields one
  // console, one network and one error event plus a second navigation.
  return R"(<!doctype html><title>road</title><script>
console.log("road started", JSON.stringify({apiKey: ")" +
         std::string(kFieldSecret1) + R"(", user: "ann"}));
fetch("http://127.0.0.1:)" +
         std::to_string(closed) + "/data?apiKey=" + kFieldSecret2 + R"(",
      {headers: {"X-Orvex-Token": ")" +
         kHeaderSecret + R"("}})
  .catch(() => {})
  .finally(() => {
    setTimeout(() => { throw new Error("road failure"); }, 0);
    setTimeout(() => { location.href = "/next"; }, 50);
  });
</script>)";
}

// A loopback web site serving the test's pages, stopped when it goes away.
class Site {
 public:
  // Routes are registered before binding so the server never runs without them. bind_to_any_port
  // picks a free loopback port, and up() is false when no positive port came back. Listening runs
  // on the member thread.
  explicit Site(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind return, so the jthread, destroyed after this body and before
  // the server, can join.
  ~Site() { server_.stop(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool up() const { return port_ > 0; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;  // last: joined before the server goes away
};

// Filters events by their "kind" member; an event without one counts as the empty kind.
std::vector<json> ofKind(const json& events, std::string_view kind) {
  std::vector<json> out;
  for (const auto& event : events) {
    if (event.value("kind", "") == kind) out.push_back(event);
  }
  return out;
}

// The shipped scripts, a closed port, and a browser with a capture once a test starts one.
class PageLogRoad : public ::testing::Test {
 protected:
  // Skips rather than fails where the headless shell is absent. The script, bundler and closed
  // port serve both tests, so a failure here ends the test before any browser starts.
  void SetUp() override {
    if (!testing::HeadlessChromium::available()) GTEST_SKIP() << "chromium-headless-shell missing";
    pageScript_ = JSBundler::pageScript();
    ASSERT_TRUE(pageScript_);
    bundler_ = JSBundler::create();
    ASSERT_NE(bundler_, nullptr);
    closed_ = closedPort(closedHolder_);
    ASSERT_NE(closed_, 0);
  }

  // Starts a browser on about:blank and a capture injecting `script`, and waits until the page
  // script has reported the open document.
  void startCapture(const std::string& script) {
    // The capture attaches through the browser's port(). Waiting for the first navigation event
    // shows the injected script is reporting before a test navigates to its own page.
    browser_ = std::make_unique<testing::HeadlessChromium>("about:blank");
    capture_ = std::make_unique<ElectronCapture>(browser_->port(), script);
    ASSERT_TRUE(capture_->start());
    ASSERT_TRUE(waitUntil([&] { return !ofKind(events(0), "navigation").empty(); }, kDeadline))
        << "the page script reports the open document";
  }

  // The captured events from `from` on.
  json events(std::int64_t from) const {
    // The largest int64 as the end leaves the range open; the capture's bytes are parsed as JSON.
    return json::parse(text(capture_->events(from, std::numeric_limits<std::int64_t>::max())));
  }

  std::optional<std::string> pageScript_;
  std::unique_ptr<JSBundler> bundler_;
  // Keeps the closed port bound for the fixture's lifetime; closed_ stays 0 until SetUp has one.
  platform::UniqueFd closedHolder_;
  int closed_ = 0;
  std::unique_ptr<testing::HeadlessChromium> browser_;
  std::unique_ptr<ElectronCapture> capture_;  // last: stopped before the browser goes away
};

TEST_F(PageLogRoad, CapturesBuildsRedactsAndMerges) {
  const int closed = closed_;
  Site site([&](httplib::Server& server) {
    server.Get("/page", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(roadPage(closed), "text/html");
    });
    server.Get("/next", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><title>next</title>", "text/html");
    });
  });
  ASSERT_TRUE(site.up());
  const std::string origin = site.origin();
  // The script goes in twice, so that every document evaluates it twice: its hooks must still
  // report each event once.
  ASSERT_NO_FATAL_FAILURE(startCapture(*pageScript_ + "\n" + *pageScript_));
  ElectronCapture& capture = *capture_;
  auto& bundler = bundler_;

  // Taken before navigating so every event of the page falls at or after it; the about:blank
  // navigation from startCapture lies before it.
  const std::int64_t startedAt = nowMs();
  capture.navigate(origin + "/page");
  // Done once /next has been reported and at least one console, network and error event has
  // arrived, meaning the whole page script ran.
  auto arrived = [&] {
    json all = events(startedAt);
    bool next = false;
    for (const auto& n : ofKind(all, "navigation")) next |= n.value("url", "") == origin + "/next";
    return next && !ofKind(all, "console").empty() && !ofKind(all, "network").empty() &&
           !ofKind(all, "error").empty();
  };
  ASSERT_TRUE(waitUntil(arrived, kDeadline)) << events(startedAt).dump();
  const std::int64_t endedAt = nowMs();
  capture.stop();

  // Read with the exact start and end after the capture stops, so the counts below see one fixed
  // set.
  const Bytes captured = capture.events(startedAt, endedAt);
  const json raw = json::parse(text(captured));
  // Exactly one of each kind although the script was injected twice, so duplicate hooks must not
  // double-report; the two navigations are /page and /next.
  EXPECT_EQ(ofKind(raw, "console").size(), 1u) << raw.dump();
  EXPECT_EQ(ofKind(raw, "network").size(), 1u) << raw.dump();
  EXPECT_EQ(ofKind(raw, "error").size(), 1u) << raw.dump();
  EXPECT_EQ(ofKind(raw, "navigation").size(), 2u) << raw.dump();
  // The markers are present in the raw capture, so their absence later shows redaction removed
  // them.
  for (const char* secret : {kFieldSecret1, kFieldSecret2, kHeaderSecret}) {
    ASSERT_NE(text(captured).find(secret), std::string::npos) << "captured: " << secret;
  }

  // The rules name the field and header in a different case from the page (apiKey, X-Orvex-Token),
  // so matching must ignore case; the checks below look for [REDACTED] in the console text, the
  // query string and the lower-cased header.
  auto built = bundler->build(captured, startedAt, endedAt, {}, {{"os", "Debian 12"}}, "electron",
                              RedactionRules{{"apikey"}, {"X-ORVEX-TOKEN"}});
  ASSERT_TRUE(built);
  // The uncaught error counts as a console error and the refused fetch as a failed request.
  EXPECT_EQ(built->consoleErrors, 1);
  EXPECT_EQ(built->failedRequests, 1);

  // Both parts are gzip-compressed before merging, and the merged result is decompressed. The
  // second part is a hand-written bundle with one info entry at t=1.
  auto first = Gzip::encode(built->bundle);
  auto second = Gzip::encode(asBytes(
      R"({"console":[{"t":1,"level":"info","text":"second part"}],"network":[],"durationMs":1})"));
  ASSERT_TRUE(first && second);
  const std::vector<Bytes> parts{*first, *second};
  auto merged = LogBundle::merge(parts);
  ASSERT_TRUE(merged);
  auto decoded = Gzip::decode(*merged);
  ASSERT_TRUE(decoded);
  const std::string mergedText = text(*decoded);
  for (const char* secret : {kFieldSecret1, kFieldSecret2, kHeaderSecret}) {
    EXPECT_EQ(mergedText.find(secret), std::string::npos) << secret << " in " << mergedText;
  }

  const json bundle = json::parse(mergedText);
  const std::int64_t span = endedAt - startedAt;
  // An entry's t is integer milliseconds from the recording start, so it must lie between 0 and
  // span.
  auto inRecording = [&](const json& entry) {
    return entry["t"].is_number_integer() && entry["t"] >= 0 && entry["t"] <= span;
  };
  std::vector<std::string> texts;
  std::int64_t previous = -1;
  // Entries from both parts are expected in one list sorted by t; previous starts at -1, below any
  // valid t.
  for (const auto& entry : bundle["console"]) {
    EXPECT_TRUE(inRecording(entry)) << entry.dump();
    EXPECT_GE(entry["t"].get<std::int64_t>(), previous) << "ordered by time";
    previous = entry["t"];
    texts.push_back(entry["level"].get<std::string>() + " " + entry["text"].get<std::string>());
  }
  // Three texts: the page's log line, the uncaught error and the second part's info line. The log
  // line shows the object argument re-serialised with the key's value replaced.
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      R"(log road started {"apiKey":"[REDACTED]","user":"ann"})"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "info second part"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "error Uncaught Error: road failure"),
            texts.end());

  ASSERT_EQ(bundle["network"].size(), 1u);
  const json& request = bundle["network"][0];
  EXPECT_TRUE(inRecording(request));
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["url"],
            "http://127.0.0.1:" + std::to_string(closed) + "/data?apiKey=[REDACTED]");
  // A refused connection is reported with status 0 and an error string instead of an HTTP status.
  EXPECT_EQ(request["status"], 0);
  EXPECT_TRUE(request["error"].is_string());
  EXPECT_EQ(request["requestHeaders"]["x-orvex-token"], "[REDACTED]");

  std::vector<std::string> navigations;
  for (const auto& entry : bundle["navigations"]) {
    EXPECT_TRUE(inRecording(entry));
    navigations.push_back(entry["url"]);
  }
  // Only the two page documents are listed; the about:blank navigation precedes startedAt.
  EXPECT_EQ(navigations, (std::vector<std::string>{origin + "/page", origin + "/next"}));
  // durationMs must be at least the second part's 1 and no more than the recorded span.
  EXPECT_GE(bundle["durationMs"], 1);
  EXPECT_LE(bundle["durationMs"], span);
  EXPECT_EQ(bundle["device"], (json{{"os", "Debian 12"}}));
  EXPECT_EQ(bundle["source"], "electron");
}

// Sends an XMLHttpRequest with a header, opens a WebSocket to a closed port, moves through the
// history and logs an error.
std::string trafficPage(int closed) {
  // Each step waits for the previous one. The WebSocket opens only once the XHR ends, and the
  // history change and console error run on the socket's close, so the console event marks the
  // whole chain done.
  return R"(<!doctype html><title>traffic</title><script>
const xhr = new XMLHttpRequest();
xhr.open("post", "/data?x=1");
xhr.setRequestHeader("X-Trace", "t-1");
xhr.onloadend = () => {
  const socket = new WebSocket("ws://127.0.0.1:)" +
         std::to_string(closed) + R"(/feed");
  socket.onclose = () => { history.pushState({}, "", "/moved"); console.error("done"); };
};
xhr.send("body");
</script>)";
}

TEST_F(PageLogRoad, ReportsRequestsSocketsAndHistoryChanges) {
  const int closed = closed_;
  Site site([&](httplib::Server& server) {
    server.Get("/traffic", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(trafficPage(closed), "text/html");
    });
    // Answers with 201 and a reply header so the recorded status and response headers can be told
    // apart from defaults.
    server.Post("/data", [](const httplib::Request&, httplib::Response& response) {
      response.status = 201;
      response.set_header("X-Reply", "r-1");
      response.set_content("ok", "text/plain");
    });
  });
  ASSERT_TRUE(site.up());
  ASSERT_NO_FATAL_FAILURE(startCapture(*pageScript_));
  ElectronCapture& capture = *capture_;
  auto& bundler = bundler_;

  const std::int64_t startedAt = nowMs();
  capture.navigate(site.origin() + "/traffic");
  // Waiting for the console event is enough because it is logged last, after the socket closed.
  ASSERT_TRUE(waitUntil([&] { return !ofKind(events(startedAt), "console").empty(); }, kDeadline))
      << events(startedAt).dump();
  const std::int64_t endedAt = nowMs();
  capture.stop();

  // No device, source or redaction rules, so headers and URLs must come through unchanged.
  auto built = bundler->build(capture.events(startedAt, endedAt), startedAt, endedAt, {}, {}, {},
                              std::nullopt);
  ASSERT_TRUE(built);
  const json bundle = json::parse(text(built->bundle));
  ASSERT_EQ(bundle["network"].size(), 1u) << bundle.dump();
  const json& request = bundle["network"][0];
  // The page sends the method lower-case and it is expected upper-case; header names are expected
  // lower-cased.
  EXPECT_EQ(request["api"], "xhr");
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["url"], site.origin() + "/data?x=1");
  EXPECT_EQ(request["status"], 201);
  EXPECT_FALSE(request.contains("error"));
  EXPECT_EQ(request["requestHeaders"], (json{{"x-trace", "t-1"}}));
  EXPECT_EQ(request["responseHeaders"]["x-reply"], "r-1");

  std::vector<std::string> socketEvents;
  for (const auto& entry : bundle["websocket"]) {
    EXPECT_EQ(entry["url"], "ws://127.0.0.1:" + std::to_string(closed) + "/feed");
    socketEvents.push_back(entry["event"]);
  }
  // A connection refused before opening gives an error event and then a close, with close code
  // 1006, the abnormal closure code of the WebSocket protocol.
  EXPECT_EQ(socketEvents, (std::vector<std::string>{"error", "close"}));
  EXPECT_EQ(bundle["websocket"][1]["code"], 1006);

  ASSERT_EQ(bundle["navigations"].size(), 2u);
  // pushState is reported as a navigation carrying the previous URL in from. Its t is copied from
  // the entry itself so that only url and from are checked.
  EXPECT_EQ(bundle["navigations"][1], (json{{"t", bundle["navigations"][1]["t"]},
                                            {"url", site.origin() + "/moved"},
                                            {"from", site.origin() + "/traffic"}}));
  EXPECT_EQ(bundle["console"].size(), 1u);
  EXPECT_EQ(built->consoleErrors, 1);
  // The XHR succeeded, so there are no failed requests; the single console.error counts as one
  // console error.
  EXPECT_EQ(built->failedRequests, 0);
}

}  // namespace
}  // namespace orvex
