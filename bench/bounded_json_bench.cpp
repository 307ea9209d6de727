// Reads the same 16 MiB of JSON with the kit's bounded reader and with a plain
// nlohmann::json::parse, in one run, and prints the bounded reader's time over the plain parse's
// for each document: about two million small objects in one array (the shape that costs a reader
// most per byte), a page's log bundle (console, network with headers, WebSocket traffic
// with bodies, actions, navigations), and one object of about a million distinct keys, which the
// bounded reader also reads as nlohmann::ordered_json (the value type that keeps key order).
// Usage: bounded_json_bench [benchmark flags]
// The ratios compare the CPU time of the fastest of 7 repetitions, which a busy machine disturbs
// less than the wall clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded_json.hpp"

namespace {

constexpr std::size_t kSize = std::size_t{16} << 20;

// `[{"a":1},{"a":1},...]`, kSize bytes.
std::string makeSiblings() {
  std::string text = "[";
  text.reserve(kSize);
  while (text.size() + 16 <= kSize) text += R"({"a":1},)";
  text += R"({"a":1}])";
  return text;
}

// A page's log bundle of about kSize bytes: entries in time order in each section, as the
// bundle script writes them, with the escapes that stack traces and JSON bodies bring.
std::string makeLogBundle() {
  std::mt19937 rng(7);
  const char* levels[] = {"log", "info", "warn", "error", "debug"};
  const char* words[] = {"request", "render",  "user",    "click", "timeout", "cache",
                         "retry",   "payload", "session", "token", "layout",  "fetch",
                         "missing", "widget",  "frame",   "scroll"};
  const char* hosts[] = {"api.example.test", "cdn.example.test", "auth.example.test"};
  const char* methods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
  auto word = [&] { return std::string(words[rng() % 16]); };
  auto sentence = [&](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? " " : "") + word();
    return s;
  };
  auto url = [&] {
    return "https://" + std::string(hosts[rng() % 3]) + "/v1/" + word() + "/" +
           std::to_string(rng() % 100000) + "?q=" + word();
  };
  const std::size_t share = kSize / 5;
  std::string out = "{";

  out += R"("console":[)";
  std::int64_t t = 0;
  for (std::size_t start = out.size(); out.size() - start < share * 2;) {
    t += rng() % 40;
    if (out.back() != '[') out += ',';
    if (rng() % 8 == 0) {
      out += R"({"t":)" + std::to_string(t) + R"(,"level":"error","text":"TypeError: )" +
             sentence(4) + R"(","source":")" + url() + R"(","line":)" +
             std::to_string(rng() % 3000) + R"(,"column":)" + std::to_string(rng() % 120) +
             R"(,"stack":"at )" + word() + " (" + url() + R"(:12:7)\n    at )" + word() + " (" +
             url() + R"(:80:3)\n    at \"anonymous\""})";
    } else {
      out += R"({"t":)" + std::to_string(t) + R"(,"level":")" + levels[rng() % 5] +
             R"(","text":")" + sentence(3 + static_cast<int>(rng() % 10)) + " #" +
             std::to_string(rng() % 10000) + "\"}";
    }
  }

  out += R"(],"network":[)";
  t = 0;
  for (std::size_t start = out.size(); out.size() - start < share * 2;) {
    t += rng() % 60;
    if (out.back() != '[') out += ',';
    const bool failed = rng() % 10 == 0;
    out += R"({"t":)" + std::to_string(t) + R"(,"method":")" + methods[rng() % 6] + R"(","url":")" +
           url() + R"(","status":)" + (failed ? "500" : "200") + R"(,"durationMs":)" +
           std::to_string(rng() % 900) +
           R"j(,"requestHeaders":{"accept":"application/json","authorization":"[REDACTED]",)j"
           R"j("content-type":"application/json; charset=utf-8",)j"
           R"j("user-agent":"Mozilla/5.0 (X11; Linux x86_64)","x-request-id":")j" +
           std::to_string(rng()) +
           R"j("},"responseHeaders":{"cache-control":"no-store","content-length":")j" +
           std::to_string(rng() % 50000) +
           R"j(","content-type":"application/json","date":"Tue, 15 Dec 2026 10:00:00 GMT",)j"
           R"j("etag":"\")j" +
           std::to_string(rng()) + R"j(\""})j";
    if (failed) out += R"(,"error":"net::ERR_FAILED")";
    out += "}";
  }

  out += R"(],"websocket":[)";
  t = 0;
  for (std::size_t start = out.size(); out.size() - start < share / 2;) {
    t += rng() % 30;
    if (out.back() != '[') out += ',';
    out += R"({"t":)" + std::to_string(t) +
           R"(,"url":"wss://live.example.test/socket","event":"message","data":"{\"type\":\")" +
           word() + R"(\",\"id\":)" + std::to_string(rng() % 100000) + R"(,\"body\":\")" +
           sentence(6) + R"(\",\"path\":\"C:\\\\temp\\\\)" + word() + R"(\"}"})";
  }

  out += R"(],"actions":[)";
  t = 0;
  for (std::size_t start = out.size(); out.size() - start < share / 4;) {
    t += rng() % 500;
    if (out.back() != '[') out += ',';
    out += R"({"t":)" + std::to_string(t) + R"(,"type":"click","target":"button#)" + word() +
           R"(.primary > span"})";
  }

  out += R"(],"navigations":[)";
  t = 0;
  while (out.size() < kSize - 512) {
    t += rng() % 5000;
    if (out.back() != '[') out += ',';
    out += R"({"t":)" + std::to_string(t) + R"(,"url":")" + url() + R"(","from":")" + url() + "\"}";
  }
  out += R"(],"durationMs":)" + std::to_string(t) +
         R"(,"device":{"os":"Linux","browser":"Chromium 120","screen":"2560x1440","dpr":2},)"
         R"("source":"chrome"})";
  return out;
}

// `{"2654435761":0,...}`, kSize bytes: distinct keys, neither sorted nor in reverse.
std::string makeManyKeys() {
  std::string text = "{";
  text.reserve(kSize);
  for (std::uint32_t i = 0; text.size() + 24 <= kSize; ++i) {
    if (i != 0) text += ',';
    text += '"' + std::to_string(i * 2654435761U) + "\":" + std::to_string(i % 1000);
  }
  return text + "}";
}

const std::string& document(std::int64_t which) {
  static const std::string siblings = makeSiblings();
  static const std::string log = makeLogBundle();
  static const std::string keys = makeManyKeys();
  return which == 0 ? siblings : which == 1 ? log : keys;
}

const char* documentName(std::int64_t which) {
  return which == 0 ? "small objects" : which == 1 ? "log bundle" : "many keys";
}

void label(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  state.SetLabel(documentName(state.range(0)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void plainParse(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) state.SkipWithError("the document did not parse");
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

void boundedParse(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    nlohmann::json value = orvex::platform::parseBoundedJSON(text);
    if (value.is_discarded()) state.SkipWithError("the document did not parse");
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

void boundedOrderedParse(benchmark::State& state) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    auto value = orvex::platform::parseBoundedJSON<nlohmann::ordered_json>(text);
    if (value.is_discarded()) state.SkipWithError("the document did not parse");
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

// Both readers on one document before the next; the repetitions of all are interleaved
// at random (see main), so a slow moment of a shared machine falls on both alike.
void readers(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", fastest);
}
BENCHMARK(plainParse)->Arg(0)->Arg(1)->Arg(2)->Apply(readers);
BENCHMARK(boundedParse)->Arg(0)->Arg(1)->Arg(2)->Apply(readers);
BENCHMARK(boundedOrderedParse)->Arg(2)->Apply(readers);

// Prints the table without colours and keeps the fastest repetition of each benchmark, so that
// the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        fastest[run.run_name.function_name][run.run_name.args] = run.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, std::map<std::string, double>> fastest;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  // Made before timing starts, so the first run measures parsing only.
  std::printf("documents: %zu, %zu and %zu bytes\n", document(0).size(), document(1).size(),
              document(2).size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* reader : {"boundedParse", "boundedOrderedParse"}) {
    for (const auto& [args, bounded] : reporter.fastest[reader]) {
      auto plain = reporter.fastest["plainParse"].find(args);
      if (plain == reporter.fastest["plainParse"].end()) continue;
      std::printf("%s%s: bounded reader %.0f ms, plain parse %.0f ms, ratio %.2f\n",
                  documentName(std::stoll(args)),
                  std::string_view(reader) == "boundedOrderedParse" ? " (ordered_json)" : "",
                  bounded, plain->second, bounded / plain->second);
    }
  }
  return 0;
}
