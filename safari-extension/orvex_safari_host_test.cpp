#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/files.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct HostRun {
  std::string output;
  int status = -1;
};

// Runs the host program with `input` on its standard input and `dataHome` as the user's data
// folder, and collects what it prints.
HostRun runHost(const fs::path& dataHome, std::string_view input) {
  testing::ChildProcess::Options options;
  options.environment["XDG_DATA_HOME"] = dataHome.string();
  testing::ChildProcess host({ORVEX_SAFARI_HOST_PATH}, options);
  EXPECT_TRUE(host.write(asBytes(input)));
  host.closeInput();
  HostRun run;
  // Generous: an instrumented build on a busy machine takes seconds over a hostile input.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto chunk = host.readSome(1s);
    if (!chunk) break;
    run.output.append(asText(*chunk));
  }
  auto status = host.wait(5s);
  run.status = status ? *status : -1;
  return run;
}

// The reply from one run, checked to be a single line of compact JSON from a clean exit.
Json reply(const HostRun& run) {
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_TRUE(!run.output.empty() && run.output.back() == '\n');
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1);
  Json parsed = Json::parse(run.output, nullptr, false);
  EXPECT_EQ(parsed.dump() + "\n", run.output);
  return parsed;
}

std::string readText(const fs::path& path) {
  auto bytes = platform::readFile(path);
  return bytes ? std::string(asText(*bytes)) : "<unreadable>";
}

class SafariHostTest : public ::testing::Test {
 protected:
  testing::TempDir dataHome;
  fs::path group = dataHome / "group-containers" / "ZQ4HW81NRX.dev.orvex.mac";
};

TEST_F(SafariHostTest, AnswersPollsAndForwardsMessagesInTheGroupFolder) {
  EXPECT_EQ(reply(runHost(dataHome.path(), R"({"type":"log","n":1})")), Json({{"ok", true}}));
  struct stat info {};
  ASSERT_EQ(::stat(group.c_str(), &info), 0);  // made on first use, private
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const Json commands = Json::parse(R"([{"type":"start","id":"r1","at":12.5}])");
  platform::writeFileAtomically(group / "safari-outbox.json", asBytes(commands.dump()), 0600);
  EXPECT_EQ(reply(runHost(dataHome.path(), R"({"type":"poll","version":"7.1"})")),
            Json({{"commands", commands}}));
  EXPECT_FALSE(fs::exists(group / "safari-outbox.json"));
  EXPECT_EQ(readText(group / "safari-seen"), "7.1");
  EXPECT_EQ(reply(runHost(dataHome.path(), R"({"type":"poll"})")),
            Json({{"commands", Json::array()}}));

  // Input that is not a JSON object is a request without a message.
  for (const char* input : {"", "not json", "[1,2]", "\"poll\""}) {
    EXPECT_EQ(reply(runHost(dataHome.path(), input)), Json({{"ok", true}})) << input;
  }
  std::vector<std::string> contents;
  for (const auto& entry : fs::directory_iterator(group / "safari-inbox")) {
    contents.push_back(readText(entry.path()));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents,
            (std::vector<std::string>{R"({"n":1,"type":"log"})", "{}", "{}", "{}", "{}"}));
}

// Through the library's C entry point, as the extension host calls it: hostile input gets the
// answer of a failed or empty request, the host program ends normally, and no outbox is lost.
TEST_F(SafariHostTest, HostileInputIsAnsweredAndNothingIsLost) {
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::string deepMessage = [] {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += R"({"type":"log","a":)";
    text += "1";
    for (int i = 0; i < 100'000; ++i) text += "}";
    return text;
  }();
  // A request without a message: what Safari sent is not forwarded.
  EXPECT_EQ(reply(runHost(dataHome.path(), deepMessage)), Json({{"ok", true}}));
  EXPECT_EQ(readText(group / "safari-inbox" /
                     fs::directory_iterator(group / "safari-inbox")->path().filename()),
            "{}");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"nested a million levels deep",
       [&](const fs::path& at) { platform::writeFileAtomically(at, asBytes(deep), 0600); }},
      {"a sparse file of 100 GiB",
       [](const fs::path& at) {
         platform::writeFileAtomically(at, asBytes("[]"), 0600);
         fs::resize_file(at, std::uintmax_t{100} << 30);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path outbox = group / "safari-outbox.json";
    fs::remove(outbox);
    c.make(outbox);
    const auto size = fs::file_size(outbox);
    EXPECT_EQ(reply(runHost(dataHome.path(), R"({"type":"poll"})")),
              Json({{"commands", Json::array()}}));
    ASSERT_TRUE(fs::is_regular_file(outbox));
    EXPECT_EQ(fs::file_size(outbox), size);
  }
}

TEST_F(SafariHostTest, AGroupFolderOthersCanWriteCountsAsAbsent) {
  fs::create_directories(group);
  fs::permissions(group, fs::perms::owner_all | fs::perms::group_all);
  platform::writeFileAtomically(group / "safari-outbox.json", asBytes("[1]"), 0600);

  EXPECT_EQ(reply(runHost(dataHome.path(), R"({"type":"poll","version":"1"})")),
            Json({{"commands", Json::array()}}));
  EXPECT_EQ(reply(runHost(dataHome.path(), R"({"type":"log"})")), Json({{"ok", false}}));
  EXPECT_TRUE(fs::exists(group / "safari-outbox.json"));
  EXPECT_FALSE(fs::exists(group / "safari-seen"));
  EXPECT_FALSE(fs::exists(group / "safari-inbox"));
}

}  // namespace
}  // namespace orvex
