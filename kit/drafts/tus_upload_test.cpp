// The resumable upload against a real public resumable-upload server (the npm package
// @tus/server with its file store), killed in the middle of a chunk and started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

#include "kit/drafts/uploader.hpp"
#include "kit/service/memory_token_store.hpp"
#include "testing/random_bytes.hpp"
#include "testing/sha256.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tus_peer.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TusUploadTest, ResumesAfterTheServerDiesMidChunk) {
  ORVEX_NEEDS_TUS_PEER();
  testing::TempDir dir;
  const fs::path store = dir / "store";
  fs::create_directories(store);
  // The port chosen here is reused for the restart, so the upload location stays valid after the
  // server comes back.
  auto [peer, port] = testing::startTusPeer(0, store);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  // 20 MiB sent in 8 MiB chunks makes three PATCHes (8, 8 and 4 MiB). The kill window lies between
  // 8 and 16 MiB stored.
  constexpr std::int64_t kSize = 20 << 20;
  constexpr std::int64_t kChunk = 8 << 20;
  const std::string content = testing::randomBytes(kSize, 11);
  const fs::path file = dir / "video.mp4";
  std::ofstream(file, std::ios::binary) << content;

  // Creating an upload is the service's part; here the test does it the server's way.
  const std::string location = testing::createTusUpload(origin, kSize);
  ASSERT_TRUE(location.starts_with(origin + "/files/")) << location;
  // The file store keeps the upload under the last path segment of its location. The test watches
  // this file's size and finally reads its bytes.
  const fs::path stored = store / location.substr(location.rfind('/') + 1);

  // Kill the server once the second chunk is partly stored.
  std::atomic<bool> killed = false;
  std::thread killer([&, peer = peer.get()] {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      auto size = static_cast<std::int64_t>(fs::file_size(stored, error));
      // Strictly between one and two chunks means the second chunk is partly stored, so the kill
      // lands mid-request.
      if (!error && size > kChunk && size < 2 * kChunk) {
        peer->kill(SIGKILL);
        peer->wait(10s);
        killed = true;
        return;
      }
      // After 60 s without a match the thread gives up with killed still false, and the assertion
      // below then reports it.
      std::this_thread::sleep_for(100us);
    }
  });

  std::vector<double> sleeps;
  std::unique_ptr<testing::ChildProcess> restarted;
  APIClient api(*platform::URL::parse(origin), std::make_shared<MemoryTokenStore>());
  // The uploader calls this before a retry. Joining the killer first makes sure the server is dead
  // before it is restarted, and only one restart happens.
  Uploader uploader(api, DraftStore{dir / "Drafts"}, [&](double seconds) {
    sleeps.push_back(seconds);
    if (killer.joinable()) killer.join();
    if (killed && !restarted) restarted = testing::startTusPeer(port, store).first;
  });
  LiveUploadState state;
  // The slot's chunk size sets how many bytes each PATCH carries.
  state.upload = UploadSlot{location, kChunk};
  std::vector<std::int64_t> held;
  EXPECT_NO_THROW(uploader.sendLive(file, state, kSize,
                                    [&](std::int64_t h, std::int64_t) { held.push_back(h); }));
  // Joins the killer here too, for the case where no retry ever called the callback.
  if (killer.joinable()) killer.join();

  ASSERT_TRUE(killed) << "the upload ended before the server could be killed mid-chunk";
  EXPECT_FALSE(sleeps.empty());
  EXPECT_EQ(held.back(), kSize);
  std::ifstream in(stored, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept.size(), content.size());
  // Matching sizes and hashes show the resumed upload left no gap or duplicate bytes at the cut.
  EXPECT_EQ(testing::sha256Hex(kept), testing::sha256Hex(content));
}

}  // namespace
}  // namespace orvex
