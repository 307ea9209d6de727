// Uploads 256 MiB in 5 MiB chunks to the loopback service's upload slots, once with the
// uploader and once with the curl program sending the same chunks in one run, and prints both
// throughputs and their ratio. Usage: upload_compare [rounds, default 3]; the best round counts.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kit/drafts/uploader.hpp"
#include "kit/service/memory_token_store.hpp"
#include "testing/child_process.hpp"
#include "testing/random_bytes.hpp"
#include "testing/service_server.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace orvex;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // 256 MiB in 5 MiB pieces gives 52 chunks: 51 full chunks and a last one of 1 MiB.
  constexpr std::int64_t kSize = 256ll << 20;
  constexpr std::int64_t kChunk = 5ll << 20;
  testing::TempDir dir;
  std::string content = testing::randomBytes(kSize, 3);
  const fs::path file = dir / "upload.bin";
  std::ofstream(file, std::ios::binary) << content;
  // curl reads each chunk from a file of its own, as the uploader reads the same ranges.
  std::vector<fs::path> chunks;
  for (std::int64_t offset = 0; offset < kSize; offset += kChunk) {
    chunks.push_back(dir / ("chunk" + std::to_string(offset)));
    // std::min trims the last chunk to the bytes that remain.
    std::ofstream(chunks.back(), std::ios::binary)
        << content.substr(offset, std::min(kChunk, kSize - offset));
  }
  // Frees the in-memory copy before the timed rounds; the files on disk hold the data from here
  // on.
  content.clear();
  content.shrink_to_fit();

  double bestOurs = 0, bestCurl = 0;
  for (int round = 0; round < rounds; ++round) {
    // A new server each round, so every slot starts empty.
    testing::ServiceServer server;
    APIClient api(*platform::URL::parse(server.origin()), std::make_shared<MemoryTokenStore>());
    Uploader uploader(api, DraftStore{dir / "Drafts"}, [](double) {});
    LiveUploadState state;
    // The slot is given the same 5 MiB chunk size that curl sends. sendLive is timed as one call,
    // and afterwards the slot's byte count must equal kSize.
    state.upload = UploadSlot{server.addSlot("ours"), kChunk};
    auto start = Clock::now();
    uploader.sendLive(file, state, kSize, nullptr);
    double ours = std::chrono::duration<double>(Clock::now() - start).count();
    if (static_cast<std::int64_t>(server.slotBytes("ours").size()) != kSize) {
      std::fprintf(stderr, "uploader: incomplete upload\n");
      return 1;
    }

    const std::string url = server.addSlot("curl");
    std::vector<std::string> args = {"/usr/bin/curl"};
    // Every chunk is one operation of a single curl process, separated by --next. Each PATCH
    // carries its own Upload-Offset, i × kChunk, so chunk 2 starts at 10,485,760.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) args.push_back("--next");
      for (const std::string& arg :
           {std::string("-sS"), std::string("-o"), std::string("/dev/null"), std::string("-X"),
            std::string("PATCH"), std::string("-H"),
            "Upload-Offset: " + std::to_string(static_cast<std::int64_t>(i) * kChunk),
            std::string("-H"), std::string("Content-Type: application/offset+octet-stream"),
            std::string("--data-binary"), "@" + chunks[i].string(), url}) {
        args.push_back(arg);
      }
    }
    start = Clock::now();
    testing::ChildProcess curl(args, testing::ChildProcess::Options{{}, false, false});
    // A wait that times out (no status) or a nonzero exit counts as failure, as does a slot left
    // short of kSize.
    auto status = curl.wait(std::chrono::minutes(5));
    double theirs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!status || *status != 0 ||
        static_cast<std::int64_t>(server.slotBytes("curl").size()) != kSize) {
      std::fprintf(stderr, "curl: failed or incomplete upload\n");
      return 1;
    }
    // Throughput in MiB/s; each side keeps its best round, and the final ratio divides uploader by
    // curl.
    double mib = static_cast<double>(kSize) / (1 << 20);
    bestOurs = std::max(bestOurs, mib / ours);
    bestCurl = std::max(bestCurl, mib / theirs);
    std::printf("round %d: uploader %.0f MiB/s, curl %.0f MiB/s\n", round + 1, mib / ours,
                mib / theirs);
  }
  std::printf("best: uploader %.0f MiB/s, curl %.0f MiB/s, ratio %.2f\n", bestOurs, bestCurl,
              bestOurs / bestCurl);
  return 0;
}
