// Compares JSBundler::build with the node program running the same bundle script on the same
// captured events, in one run. Ours is timed end to end in memory: converting the texts for the
// engine, the script's work, and reading and writing the result JSON again. Node is timed as a
// whole process: start, reading the two files, the script, and the same reading and writing of
// the result; its time inside the script call is printed too. Best of three runs each, wall
// clock. Also checks that both give the same bundle bytes.
//
// Then builds the same events with redaction rules whose field names are made of characters of
// regular expressions (a million spaces; ".*", "(a+)+$", "\\" and "[") and, interleaved, with
// as many ordinary names, and prints how much longer the former take (best of five each, wall
// clock and CPU time of the calling thread). No name of either set occurs in the events, so both
// give the same bundle. The last set is 8000 names "<unit>x" whose steps in the finder's table
// fell into one run of slots under the fixed hash it once used (so that each "ex" of the events'
// "example.test" walked the run), against 8000 names "<unit>x" with units taken in order; then
// the same on a megabyte of console lines with many more "ex".
// Usage: js_bundler_compare [megabytes]   (default 50)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "OrvexCore/js_bundler.hpp"
#include "OrvexCore/resource_bundle.hpp"
#include "platform/files.hpp"
#include "testing/crowded_names.hpp"

namespace {

using orvex::testing::unitXNames;

constexpr int kRuns = 3;
// The redaction comparisons alternate the two rule sets this many times.
constexpr int kRuleRuns = 5;

// Page events as the page script reports them: console lines, fetch and XHR requests with
// headers, WebSocket messages and navigations, with times in milliseconds since 1970.
std::string makeEvents(std::size_t size) {
  std::mt19937 rng(7);
  const char* levels[] = {"log", "info", "warn", "error", "debug"};
  const char* words[] = {"request", "render",  "user",    "click", "timeout", "cache",
                         "retry",   "payload", "session", "token", "layout",  "fetch",
                         "missing", "widget",  "frame",   "scroll"};
  const char* hosts[] = {"api.example.test", "cdn.example.test", "auth.example.test"};
  std::string out = "[";
  std::int64_t at = 1700000000000;
  bool first = true;
  while (out.size() + 600 < size) {
    at += rng() % 40;
    if (!first) out += ',';
    first = false;
    const std::string time = std::to_string(at);
    switch (rng() % 6) {
      case 0:
      case 1: {
        std::string url = std::string("https://") + hosts[rng() % 3] + "/v1/" + words[rng() % 16] +
                          "?id=" + std::to_string(rng() % 100000) + "&token=t" +
                          std::to_string(rng());
        bool failed = rng() % 10 == 0;
        out += R"({"kind":"network","api":"fetch","method":"GET","url":")" + url +
               R"(","status":)" + (failed ? "0" : std::to_string(rng() % 8 == 0 ? 404 : 200)) +
               R"(,"durationMs":)" + std::to_string(rng() % 900) +
               R"(,"requestHeaders":{"accept":"application/json","authorization":"Bearer )" +
               std::to_string(rng()) +
               R"("},"responseHeaders":{"content-type":"application/json","set-cookie":"s=)" +
               std::to_string(rng()) + R"("})" + (failed ? R"(,"error":"Failed to fetch")" : "") +
               R"(,"at":)" + time + "}";
        break;
      }
      case 2:
        out +=
            R"({"kind":"websocket","url":"wss://live.example.test/feed","event":"message","data":"{\"type\":\"tick\",\"password\":\"p)" +
            std::to_string(rng()) + R"(\",\"n\":)" + std::to_string(rng() % 1000) + R"(}","at":)" +
            time + "}";
        break;
      case 3:
        if (rng() % 8 == 0) {
          out += R"({"kind":"navigation","url":"https://app.example.test/page/)" +
                 std::to_string(rng() % 500) + R"(","at":)" + time + "}";
          break;
        }
        [[fallthrough]];
      default: {
        std::string message;
        int count = 3 + static_cast<int>(rng() % 10);
        for (int i = 0; i < count; ++i) {
          message += words[rng() % 16];
          message += i + 1 < count ? " " : "";
        }
        out += R"({"kind":"console","level":")" + std::string(levels[rng() % 5]) + R"(","text":")" +
               message + " #" + std::to_string(rng() % 10000) + R"(","at":)" + time + "}";
      }
    }
  }
  out += "]";
  return out;
}

double seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall-clock time and the CPU time of the calling thread, which the engine's helper threads
// (compiler, collector) and other programs on a busy machine do not add to.
struct Timing {
  double wall = 1e9;
  double cpu = 1e9;
  Timing least(const Timing& other) const {
    return {std::min(wall, other.wall), std::min(cpu, other.cpu)};
  }
};

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Timing timed(const std::function<void()>& work) {
  const double cpu = threadSeconds();
  const double wall = seconds(work);
  return {wall, threadSeconds() - cpu};
}

double best(const std::function<double()>& work) {
  double least = 1e9;
  for (int i = 0; i < kRuns; ++i) least = std::min(least, work());
  return least;
}

// Runs a program with its standard output going to `output`; exits on failure.
void runProgram(const std::vector<std::string>& argv, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
}

// Node's side: the same script, the same input, and the result read and written again as the
// kit does; prints the time of the call itself to standard error.
constexpr const char* kNodeHarness = R"(
const fs = require('fs'), vm = require('vm');
const [script, eventsPath, metaPath, outPath] = process.argv.slice(2);
vm.runInThisContext(fs.readFileSync(script, 'utf8'));
const events = fs.readFileSync(eventsPath, 'utf8');
const meta = fs.readFileSync(metaPath, 'utf8');
const start = process.hrtime.bigint();
const result = orvexBuildBundle(events, meta);
const call = Number(process.hrtime.bigint() - start) / 1e6;
const parsed = JSON.parse(result);
fs.writeFileSync(outPath, JSON.stringify(parsed.bundle));
process.stderr.write('node call ms ' + call.toFixed(0) + '\n');
)";

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const std::string events = makeEvents(megabytes * 1000 * 1000);
  const double mb = static_cast<double>(events.size()) / 1e6;

  const std::int64_t startedAt = 1700000000000;
  const std::int64_t endedAt = startedAt + 3600000;
  const std::vector<std::vector<std::int64_t>> pauses = {{startedAt + 60000, startedAt + 90000}};
  const std::map<std::string, std::string> device = {{"os", "Debian 12"}, {"app", "bench"}};
  const orvex::RedactionRules rules{{"password", "token"}, {"authorization", "set-cookie"}};
  const std::string meta =
      R"({"startedAt":1700000000000,"endedAt":1700003600000,"pauses":[[1700000060000,1700000090000]],)"
      R"("device":{"app":"bench","os":"Debian 12"},)"
      R"("redaction":{"fields":["password","token"],"headers":["authorization","set-cookie"]},)"
      R"("source":"bench"})";

  auto bundler = orvex::JSBundler::create();
  if (!bundler) {
    std::fprintf(stderr, "no bundler\n");
    return 1;
  }
  std::optional<orvex::JSBundler::Result> result;
  double ours = best([&] {
    return seconds([&] {
      result = bundler->build(orvex::asBytes(events), startedAt, endedAt, pauses, device, "bench",
                              rules);
    });
  });
  if (!result) {
    std::fprintf(stderr, "build failed\n");
    return 1;
  }

  const auto dir =
      std::filesystem::temp_directory_path() / ("js-bundler-compare-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, std::string_view text) {
    orvex::platform::writeFileAtomically(dir / name, orvex::asBytes(text));
    return (dir / name).string();
  };
  const std::string eventsPath = write("events.json", events);
  const std::string metaPath = write("meta.json", meta);
  const std::string harness = write("harness.js", kNodeHarness);
  const std::string script = (orvex::resourceBundle() / "Scripts" / "orvex-bundle.js").string();
  const std::string outPath = (dir / "node-bundle.json").string();

  double node = best([&] {
    return seconds([&] {
      runProgram({"node", harness, script, eventsPath, metaPath, outPath}, "/dev/null");
    });
  });
  auto nodeBundle = orvex::platform::readFile(outPath);
  const bool same = nodeBundle && *nodeBundle == result->bundle;

  std::printf(
      "input: %.1f MB of captured events; bundle %.1f MB, %lld console errors, %lld failed "
      "requests\n",
      mb, static_cast<double>(result->bundle.size()) / 1e6,
      static_cast<long long>(result->consoleErrors),
      static_cast<long long>(result->failedRequests));
  std::printf("%-34s %8.0f ms %8.1f MB/s\n", "JSBundler.build (JavaScriptCore)", ours * 1000,
              mb / ours);
  std::printf("%-34s %8.0f ms %8.1f MB/s\n", "node, whole process", node * 1000, mb / node);
  std::printf("same bundle bytes: %s\n", same ? "yes" : "NO");
  std::printf("\nnode / ours: %.2fx\n", node / ours);
  std::filesystem::remove_all(dir);

  // Names that a pattern built from them would choke on, against ordinary names.
  struct RuleSet {
    const char* what;
    std::vector<std::string> odd;
    std::vector<std::string> ordinary;
    const std::string* events = nullptr;  // the captured events when none
  };
  // A megabyte of console lines thick with "ex", each of which costs a step lookup.
  std::string exEvents = "[";
  for (int i = 0; exEvents.size() < 1000000; ++i) {
    exEvents += std::string(i == 0 ? "" : ",") + R"({"kind":"console","level":"log","at":)" +
                std::to_string(startedAt + i) +
                R"(,"text":"next example: an index exceeds the extent, expect exit"})";
  }
  exEvents += "]";
  const RuleSet sets[] = {
      {"a field named by a million spaces", {std::string(1000000, ' ')}, {"sessionId"}},
      {"fields \".*\", \"(a+)+$\", \"\\\\\", \"[\"",
       {".*", "(a+)+$", "\\", "["},
       {"sessionId", "apiKey", "secret", "nonce"}},
      {"8000 names <unit>x in one run of slots", unitXNames(8000, 14, true),
       unitXNames(8000, 14, false)},
      {"the same, 1 MB of text with many \"ex\"", unitXNames(8000, 14, true),
       unitXNames(8000, 14, false), &exEvents},
  };
  bool rulesAgree = true;
  std::printf("\n%-40s %19s %19s %8s\n", "redaction fields (besides password, token)",
              "odd ms (cpu)", "plain ms (cpu)", "ratio");
  for (const auto& set : sets) {
    auto withFields = [&](const std::vector<std::string>& extra) {
      std::vector<std::string> fields = {"password", "token"};
      fields.insert(fields.end(), extra.begin(), extra.end());
      return orvex::RedactionRules{fields, rules.headers};
    };
    struct Side {
      orvex::RedactionRules rules;
      std::optional<orvex::JSBundler::Result> result;
      Timing best;
    };
    Side sides[2] = {{withFields(set.odd), {}, {}}, {withFields(set.ordinary), {}, {}}};
    for (int i = 0; i < kRuleRuns; ++i) {
      for (auto& side : sides) {
        side.best = side.best.least(timed([&] {
          side.result = bundler->build(orvex::asBytes(set.events ? *set.events : events), startedAt,
                                       endedAt, pauses, device, "bench", side.rules);
        }));
      }
    }
    const auto& [odd, plain] = sides;
    const bool agree = odd.result && plain.result && odd.result->bundle == plain.result->bundle &&
                       (set.events || odd.result->bundle == result->bundle);
    rulesAgree = rulesAgree && agree;
    std::printf("%-40s %10.0f (%6.0f) %10.0f (%6.0f) %7.2fx (cpu %.2fx)%s\n", set.what,
                odd.best.wall * 1000, odd.best.cpu * 1000, plain.best.wall * 1000,
                plain.best.cpu * 1000, odd.best.wall / plain.best.wall,
                odd.best.cpu / plain.best.cpu, agree ? "" : "  (bundles differ)");
  }
  return same && rulesAgree ? 0 : 1;
}
