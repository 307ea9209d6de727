#include "kit/bridge/chrome_bridge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string text(const Bytes& bytes) { return std::string(asText(bytes)); }

// The socket lies under the data folder; the manifest where the browser reads per-user hosts.
TEST(ChromeBridge, LocationsFollowTheDataAndConfigFoldersAsPlainPaths) {
  struct Case {
    std::optional<std::string> dataHome, configHome;
    std::string socket, manifest;
  };
  const Case cases[] = {
      {"/d/Application Support", "/c/my config", "/d/Application Support/dev.orvex.mac/chrome.sock",
       "/c/my config/google-chrome/NativeMessagingHosts/dev.orvex.mac.json"},
      {std::nullopt, std::nullopt, "/home/u/.local/share/dev.orvex.mac/chrome.sock",
       "/home/u/.config/google-chrome/NativeMessagingHosts/dev.orvex.mac.json"},
      {"", "", "/home/u/.local/share/dev.orvex.mac/chrome.sock",
       "/home/u/.config/google-chrome/NativeMessagingHosts/dev.orvex.mac.json"},
      // Relative XDG folders are ignored.
      {"data", "config", "/home/u/.local/share/dev.orvex.mac/chrome.sock",
       "/home/u/.config/google-chrome/NativeMessagingHosts/dev.orvex.mac.json"},
      {std::nullopt, "/c", "/home/u/.local/share/dev.orvex.mac/chrome.sock",
       "/c/google-chrome/NativeMessagingHosts/dev.orvex.mac.json"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", c.dataHome);
    env.set("XDG_CONFIG_HOME", c.configHome);
    EXPECT_EQ(ChromeBridge::socketURL(), fs::path(c.socket));
    EXPECT_EQ(ChromeBridge::manifestURL(), fs::path(c.manifest));
  }
}

TEST(ChromeBridge, ManifestHoldsSortedMembersAndThePlainHelperPath) {
  const fs::path helper = "/opt/Orvex App/bin/orvex-chrome-bridge";
  Bytes bytes = ChromeBridge::manifest(helper);
  EXPECT_EQ(bytes, ChromeBridge::manifest(helper)) << "stable across calls";
  auto json = nlohmann::json::parse(text(bytes));
  EXPECT_EQ(json, nlohmann::json::parse(R"({
    "allowed_origins": ["chrome-extension://pobnmlkjihgfedcbaponmlkjihgfedcb/",
                        "chrome-extension://ghghijijklklmnmnopopababcdcdefef/"],
    "description": "Orvex for Mac",
    "name": "dev.orvex.mac",
    "path": "/opt/Orvex App/bin/orvex-chrome-bridge",
    "type": "stdio"})"));
  // Keys appear in sorted order, one member per line.
  std::string s = text(bytes);
  std::vector<std::size_t> at;
  for (auto key : {"\"allowed_origins\"", "\"description\"", "\"name\"", "\"path\"", "\"type\""}) {
    at.push_back(s.find(key));
    ASSERT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_NE(s.find("\n  \"name\": \"dev.orvex.mac\",\n"), std::string::npos) << s;
}

TEST(ChromeBridge, InstallWritesOnlyWhenTheBytesDiffer) {
  TempDir dir;
  const fs::path at = dir / "a" / "b" / "dev.orvex.mac.json";
  const fs::path helper = "/usr/bin/orvex-chrome-bridge";
  EXPECT_TRUE(ChromeBridge::install(helper, at)) << "creates the folder tree";
  EXPECT_EQ(platform::readFile(at), ChromeBridge::manifest(helper));
  EXPECT_FALSE(ChromeBridge::install(helper, at));

  const fs::path other = "/opt/other/orvex-chrome-bridge";
  EXPECT_TRUE(ChromeBridge::install(other, at));
  auto before = nlohmann::json::parse(text(ChromeBridge::manifest(helper)));
  auto after = nlohmann::json::parse(text(*platform::readFile(at)));
  EXPECT_EQ(after["path"], other.string());
  after["path"] = before["path"];
  EXPECT_EQ(after, before) << "only the path changed";

  // A hand edit of one blank is rewritten.
  { std::ofstream(at, std::ios::app) << " "; }
  EXPECT_TRUE(ChromeBridge::install(other, at));
  EXPECT_EQ(platform::readFile(at), ChromeBridge::manifest(other));
}

TEST(ChromeBridge, InstallFailsAndKeepsTheOldManifestWhenNothingCanBeEncoded) {
  TempDir dir;
  const fs::path at = dir / "dev.orvex.mac.json";
  ASSERT_TRUE(ChromeBridge::install("/usr/bin/orvex-chrome-bridge", at));
  auto old = platform::readFile(at);
  const fs::path notUtf8 = std::string("/tmp/\xff\xfe/orvex-chrome-bridge");
  EXPECT_TRUE(ChromeBridge::manifest(notUtf8).empty());
  EXPECT_THROW(ChromeBridge::install(notUtf8, at), fs::filesystem_error);
  EXPECT_EQ(platform::readFile(at), old);
}

TEST(ChromeBridge, InstallFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  std::ofstream(dir / "plain") << "file";
  EXPECT_THROW(ChromeBridge::install("/usr/bin/x", dir / "plain" / "m.json"), fs::filesystem_error);
}

}  // namespace
}  // namespace orvex
