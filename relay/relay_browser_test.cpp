// The relay program started by a real browser: a headless Chromium loads a small extension that
// connects to the native-messaging host, says hello and sends back every message it receives;
// the test plays the desktop application with a BridgeServer on the relay's socket.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kit/bridge/bridge_server.hpp"
#include "kit/bridge/chrome_bridge.hpp"
#include "testing/extension_chromium.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"
#include "testing/waiter.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ExtensionChromium;
using testing::TempDir;
using testing::Waiter;

// Keys in sorted order and no blanks: the browser hands a message to the extension as a value
// and the extension's echo is that value serialised again, so only this form comes back with
// the same bytes it went out with.
const std::string hello = R"({"text":"Grüße, 日本語, 🎥","type":"hello"})";
const json runningNotice = {{"type", "app"}, {"running", true}};
const json notRunningNotice = {{"type", "app"}, {"running", false}};

// The browser's time to start and load the extension, with room for a loaded machine.
constexpr auto browserStart = 60s;
constexpr auto reconnectInterval = 2s;  // the relay's pause between failed attempts

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// The extension: its service worker connects to the host as soon as the browser loads it.
void writeExtension(const fs::path& folder, const testing::ExtensionKey& key) {
  fs::create_directories(folder);
  json manifest = {{"manifest_version", 3},
                   {"name", "relay echo"},
                   {"version", "1"},
                   {"key", key.manifestKey},
                   {"permissions", {"nativeMessaging"}},
                   {"background", {{"service_worker", "worker.js"}}}};
  writeFile(folder / "manifest.json", manifest.dump());
  // JSON texts are JavaScript expressions: the hello goes in as it must come out.
  writeFile(folder / "worker.js",
            "const port = chrome.runtime.connectNative(" +
                json(std::string(ChromeBridge::hostName)).dump() +
                ");\n"
                "port.onMessage.addListener((message) => port.postMessage(message));\n"
                "port.postMessage(" +
                hello + ");\n");
}

// The relay processes that `parent` started: /proc entries whose parent is `parent` and whose
// program is the relay.
std::vector<pid_t> relaysStartedBy(pid_t parent) {
  const fs::path relay = fs::canonical(ORVEX_CHROME_BRIDGE_PATH);
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != parent) continue;
    std::error_code linkError;
    if (fs::read_symlink(entry.path() / "exe", linkError) == relay) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

class RelayInBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ExtensionChromium::available()) {
      const char* why = "chromium is not installed (tools/install-deps installs it)";
      if (inCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    // Orphans of the browser become this process's children, so that once the browser has
    // gone the test can reap the relay and read how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << errno;

    const auto key = testing::newExtensionKey();
    ASSERT_NO_FATAL_FAILURE(writeExtension(dir / "extension", key));

    // The host manifest as the application installs it, with the test extension as the only
    // allowed origin.
    const fs::path manifestPath =
        dir / "profile" / "NativeMessagingHosts" / (std::string(ChromeBridge::hostName) + ".json");
    ASSERT_TRUE(ChromeBridge::install(ORVEX_CHROME_BRIDGE_PATH, manifestPath));
    std::ifstream in(manifestPath, std::ios::binary);
    json manifest = json::parse(in);
    manifest["allowed_origins"] = {"chrome-extension://" + key.id + "/"};
    ASSERT_NO_FATAL_FAILURE(writeFile(manifestPath, manifest.dump(2)));

    ASSERT_NO_FATAL_FAILURE(startApp());

    try {
      browser = std::make_unique<ExtensionChromium>(
          ExtensionChromium::Options{.extension = dir / "extension",
                                     .profile = dir / "profile",
                                     .environment = {{"XDG_DATA_HOME", (dir / "data").string()}}});
    } catch (const std::exception& e) {
      cannotStart(e.what());
      return;
    }
    bool ended = false;
    testing::waitUntil(
        [&] {
          ended = browser->wait(0ms).has_value();
          return ended || !clients.values().empty();
        },
        browserStart);
    if (ended && clients.values().empty()) {
      cannotStart("the browser ended at once (wait status " + std::to_string(*browser->wait(0ms)) +
                  ")");
      return;
    }
    ASSERT_EQ(clients.values(), std::vector<std::size_t>{1})
        << "the browser did not start the relay, or the relay did not reach the application";
    std::vector<pid_t> relays = relaysStartedBy(browser->pid());
    ASSERT_EQ(relays.size(), 1u) << "one relay, started by the browser itself";
    relay = relays.front();
  }

  void TearDown() override {
    browser.reset();
    app.reset();
  }

  void startApp() {
    app = std::make_unique<BridgeServer>(
        (dir / "data" / ChromeBridge::hostName / "chrome.sock").string());
    app->onMessage = [this](const Bytes& line) { received.push(std::string(asText(line))); };
    app->onClients = [this](std::size_t n) { clients.push(n); };
    ASSERT_NO_THROW(app->start());
  }

  // Only a browser that cannot start at all is a reason to skip, and never in CI.
  void cannotStart(const std::string& why) {
    if (inCI()) FAIL() << "chromium cannot start: " << why;
    GTEST_SKIP() << "chromium cannot start here: " << why;
  }

  // Waits until the application has received `count` lines in all.
  ::testing::AssertionResult receivedCount(std::size_t count, std::chrono::milliseconds timeout) {
    if (received.waitForCount(count, timeout)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the application got " << received.values().size() << " of " << count << " lines";
  }

  TempDir dir;
  Waiter<std::string> received;
  Waiter<std::size_t> clients;
  std::unique_ptr<BridgeServer> app;
  std::unique_ptr<ExtensionChromium> browser;
  pid_t relay = -1;
};

// A message of exactly `size` bytes in the form that survives the round trip unchanged, its
// filler varying with the position and the sequence number so that a lost, doubled or shuffled
// piece shows.
std::string sizedMessage(int seq, std::size_t size) {
  const std::string head = R"({"pad":")";
  const std::string tail = R"(","seq":)" + std::to_string(seq) + "}";
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string pad(size - head.size() - tail.size(), ' ');
  for (std::size_t i = 0; i < pad.size(); ++i) {
    pad[i] = alphabet[(i * 31 + static_cast<std::size_t>(seq)) % alphabet.size()];
  }
  return head + pad + tail;
}

TEST_F(RelayInBrowserTest, TheBrowserStartsTheRelayWhichCarriesMessagesBothWays) {
  ASSERT_TRUE(receivedCount(2, 30s));
  std::vector<std::string> lines = received.values();
  EXPECT_EQ(lines[0], hello) << "the hello comes first, byte for byte";
  EXPECT_EQ(json::parse(lines[1]), runningNotice) << "the extension is told the application runs";
  ASSERT_EQ(lines.size(), 2u) << lines.back();

  // Around the relay's 64 KiB reads and up to 512 KiB, half the browser's limit for a message
  // to an extension; non-ASCII text among them.
  std::vector<std::string> sent;
  for (std::size_t size : {100, 65535, 65536, 65537, 300000, 512 * 1024}) {
    sent.push_back(sizedMessage(static_cast<int>(sent.size()), size));
  }
  sent.push_back(R"({"pad":"Ünïcödé ✓ 𝄞 中文","seq":6})");
  sent.push_back(sizedMessage(7, 20));
  for (const auto& message : sent) app->send(toBytes(message));

  ASSERT_TRUE(receivedCount(2 + sent.size(), 60s));
  lines = received.values();
  ASSERT_EQ(lines.size(), 2 + sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(lines[2 + i].size(), sent[i].size()) << "message " << i;
    EXPECT_TRUE(lines[2 + i] == sent[i]) << "message " << i << " came back changed";
  }
}

TEST_F(RelayInBrowserTest, TheRelayReconnectsToARestartedApplicationAndEndsWithTheBrowser) {
  ASSERT_TRUE(receivedCount(2, 30s));
  ASSERT_EQ(json::parse(received.values()[1]), runningNotice);

  // The application quits and comes straight back: the relay tries again 1 second after the
  // loss, well within its interval, replays the hello and says running again.
  app.reset();
  received.clear();
  ASSERT_NO_FATAL_FAILURE(startApp());
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(receivedCount(1, 30s));
  EXPECT_LE(std::chrono::steady_clock::now() - restarted, reconnectInterval + 1500ms)
      << "the relay reconnects within its interval";
  EXPECT_TRUE(received.waitUntil(
      [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
          return json::parse(line, nullptr, false) == runningNotice;
        });
      },
      30s));
  std::vector<std::string> lines = received.values();
  EXPECT_EQ(lines.front(), hello) << "the remembered hello first on the new connection";
  // The echo of the not-running notice normally reaches the relay while no application is
  // connected and is dropped; on a slow machine it may come after the hello.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(json::parse(lines[i]), notRunningNotice) << "line " << i << ": " << lines[i];
  }
  EXPECT_EQ(json::parse(lines.back()), runningNotice);

  // The browser ends: the relay's input ends, so it ends too, by itself and with status 0.
  browser->killBrowser();
  ASSERT_TRUE(browser->wait(30s).has_value());
  int status = 0;
  ASSERT_TRUE(testing::waitUntil([&] { return ::waitpid(relay, &status, WNOHANG) == relay; }, 30s))
      << "the relay did not end with the browser";
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(relay))) << "no process left behind";
  EXPECT_TRUE(clients.waitUntil(
      [](const std::vector<std::size_t>& v) { return !v.empty() && v.back() == 0; }, 30s))
      << "the application sees the relay go";
}

}  // namespace
}  // namespace orvex
