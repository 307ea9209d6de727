// Compares Gzip::encode and Gzip::decode with the gzip program (-6 and -d) and pigz on one
// thread, on the same 64 MiB JSON log, in one run. Prints throughput on the uncompressed bytes
// (MB/s, best of several runs), compressed sizes and the ratios against gzip.
// The programs read from and write to files in the page cache (output to /dev/null while
// timed); ours runs in memory, which is how the kit uses it.
// Then decodes logs of several sizes around the old 16 MiB first-buffer cap, to show that the
// decode speed does not step down with the output size.
// Usage: gzip_compare [megabytes]   (default 64)
//        gzip_compare --decode FILE   decodes one gzip file once and prints its size; run it
//                                     under /usr/bin/time -v for the peak memory of a decode.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "OrvexCore/gzip.hpp"
#include "platform/files.hpp"

namespace {

constexpr int kRuns = 3;

// Console and network entries much like a page's log bundle: repeated keys, timestamps,
// URLs, numbers and some free text.
std::string makeLog(std::size_t size) {
  std::mt19937 rng(42);
  const char* levels[] = {"log", "info", "warn", "error", "debug"};
  const char* words[] = {"request", "render",  "user",    "click", "timeout", "cache",
                         "retry",   "payload", "session", "token", "layout",  "fetch",
                         "missing", "widget",  "frame",   "scroll"};
  const char* hosts[] = {"api.example.test", "cdn.example.test", "auth.example.test"};
  std::string out = R"({"console":[)";
  std::int64_t t = 1700000000000;
  bool first = true;
  while (out.size() < size - 200) {
    t += rng() % 50;
    if (!first) out += ',';
    first = false;
    if (rng() % 3 == 0) {
      out += R"({"t":)" + std::to_string(t) + R"(,"method":"GET","url":"https://)" +
             hosts[rng() % 3] + "/v1/" + words[rng() % 16] + "/" + std::to_string(rng() % 100000) +
             R"(","status":)" + std::to_string(rng() % 5 == 0 ? 404 : 200) + R"(,"durationMs":)" +
             std::to_string(rng() % 900) + "}";
    } else {
      std::string message;
      int count = 3 + static_cast<int>(rng() % 8);
      for (int i = 0; i < count; ++i) {
        message += words[rng() % 16];
        message += i + 1 < count ? " " : "";
      }
      out += R"({"t":)" + std::to_string(t) + R"(,"level":")" + levels[rng() % 5] +
             R"(","message":")" + message + " #" + std::to_string(rng() % 10000) + "\"}";
    }
  }
  out += R"(],"durationMs":)" + std::to_string(t - 1700000000000) + "}";
  out.resize(std::max(out.size(), size), ' ');
  return out;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least CPU time of several runs of `work`, which returns its own CPU time.
double best(const std::function<double()>& work) {
  double least = 1e9;
  for (int i = 0; i < kRuns; ++i) least = std::min(least, work());
  return least;
}

double ownCpu(const std::function<void()>& work) {
  return best([&] {
    double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
  });
}

// Runs a program with stdin from `input` and stdout to `output`; returns its CPU time (user
// and system, all threads). Exits on failure.
double runProgram(const std::vector<std::string>& argv, const std::string& input,
                  const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (error != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool haveProgram(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode") {
    auto packed =
        orvex::platform::readInputFile(argv[2], SIZE_MAX, orvex::platform::FinalLink::follow);
    if (!packed) return 1;
    auto decoded = orvex::Gzip::decode(*packed);
    if (!decoded) return 1;
    std::printf("%zu bytes from %zu\n", decoded->size(), packed->size());
    return 0;
  }
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::size_t size = megabytes * 1024 * 1024;
  const std::string log = makeLog(size);
  const double mb = static_cast<double>(log.size()) / 1e6;

  const auto dir =
      std::filesystem::temp_directory_path() / ("gzip-compare-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "log.json").string();
  orvex::platform::writeFileAtomically(plain, orvex::asBytes(log));

  std::optional<orvex::Bytes> encoded;
  double encodeSeconds = ownCpu([&] { encoded = orvex::Gzip::encode(orvex::asBytes(log)); });
  if (!encoded) return 1;
  std::optional<orvex::Bytes> decoded;
  double decodeSeconds = ownCpu([&] { decoded = orvex::Gzip::decode(*encoded); });
  if (!decoded || decoded->size() != log.size()) return 1;

  std::printf("input: %.1f MB of JSON log\n", mb);
  std::printf("%-22s %10s %10s %12s %10s\n", "", "enc MB/s", "dec MB/s", "bytes", "ratio");
  std::printf("%-22s %10.0f %10.0f %12zu %10.2f\n", "Gzip (libdeflate, 6)", mb / encodeSeconds,
              mb / decodeSeconds, encoded->size(),
              static_cast<double>(log.size()) / static_cast<double>(encoded->size()));

  struct Tool {
    const char* label;
    std::vector<std::string> compress;
    std::vector<std::string> decompress;
  };
  const Tool tools[] = {
      {"gzip -6 / gzip -d", {"gzip", "-6", "-c"}, {"gzip", "-d", "-c"}},
      {"pigz -p 1 -6 / -d", {"pigz", "-p", "1", "-6", "-c"}, {"pigz", "-p", "1", "-d", "-c"}},
  };
  double gzipEncode = 0, gzipDecode = 0;
  std::size_t gzipBytes = 0;
  for (const auto& tool : tools) {
    if (!haveProgram(tool.compress[0].c_str())) {
      std::printf("%-22s (not installed)\n", tool.label);
      continue;
    }
    const std::string packed = (dir / "log.json.gz").string();
    runProgram(tool.compress, plain, packed);
    const auto bytes = std::filesystem::file_size(packed);
    double enc = best([&] { return runProgram(tool.compress, plain, "/dev/null"); });
    double dec = best([&] { return runProgram(tool.decompress, packed, "/dev/null"); });
    std::printf("%-22s %10.0f %10.0f %12zu %10.2f\n", tool.label, mb / enc, mb / dec,
                static_cast<std::size_t>(bytes), static_cast<double>(log.size()) / bytes);
    if (gzipBytes == 0) {
      gzipEncode = enc;
      gzipDecode = dec;
      gzipBytes = bytes;
    }
  }
  if (gzipBytes != 0) {
    std::printf("\nagainst gzip: encode %.2fx as fast, decode %.2fx as fast, output %+.1f%% size\n",
                gzipEncode / encodeSeconds, gzipDecode / decodeSeconds,
                100.0 * (static_cast<double>(encoded->size()) / gzipBytes - 1.0));
  }

  std::printf("\n%-22s %10s\n", "decode by output size", "dec MB/s");
  for (double mib : {15.9, 16.1, 32.0, 64.0}) {
    const auto bytes = static_cast<std::size_t>(mib * 1024 * 1024);
    const std::string part = makeLog(bytes);
    const auto member = orvex::Gzip::encode(orvex::asBytes(part));
    if (!member) return 1;
    std::optional<orvex::Bytes> out;
    double seconds = ownCpu([&] { out = orvex::Gzip::decode(*member); });
    if (!out || out->size() != part.size()) return 1;
    std::printf("%15.1f MiB %14.0f\n", mib, static_cast<double>(part.size()) / 1e6 / seconds);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
