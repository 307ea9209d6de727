// The resumable upload of one file, driven through the live send, which is that upload with a
// caller-given total, against the loopback service's upload slots.
#include "kit/drafts/uploader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "kit/service/memory_token_store.hpp"
#include "testing/open_descriptors.hpp"
#include "testing/random_bytes.hpp"
#include "testing/service_server.hpp"
#include "testing/sha256.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

using testing::ServiceServer;
using Reply = ServiceServer::Reply;
using Progress = std::pair<std::int64_t, std::int64_t>;

// Builds a scripted reply carrying the given Upload-Offset header, for probes and chunk replies
// that name an offset.
Reply withOffset(int status, std::int64_t offset, std::string body = {}) {
  Reply reply = Reply::json(status, std::move(body));
  reply.headers.emplace_back("Upload-Offset", std::to_string(offset));
  return reply;
}

// One upload slot on the loopback service, a local file and an uploader whose sleeps are only
// recorded, so back-off costs no time.
struct Harness {
  ServiceServer server;
  testing::TempDir dir;
  std::filesystem::path file = dir / "file.bin";
  std::string content;
  // Members are initialised in declaration order, so server and dir must come before file, api and
  // uploader, which use them.
  APIClient api{*platform::URL::parse(server.origin()), std::make_shared<MemoryTokenStore>()};
  std::vector<double> sleeps;
  std::vector<Progress> progress;
  Uploader uploader{api, DraftStore{dir / "Drafts"},
                    [this](double seconds) { sleeps.push_back(seconds); }};
  std::string slot = ServiceServer::slotPath("s");

  explicit Harness(const std::string& bytes = "0123456789") : content(bytes) {
    // Writes the bytes raw, so the file's size equals the string's length.
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Checked on every exit, thrown errors included, since uploadFile holds the descriptor in a
  // UniqueFd.
  ~Harness() {
    // Every way out of an upload closes the file.
    EXPECT_EQ(testing::openDescriptorsFor(file), 0u);
  }

  // Opens the slot "s" holding `held` and uploads the file into it up to `total`.
  std::optional<APIError> upload(std::int64_t total, std::int64_t chunkBytes,
                                 const std::string& held = {}) {
    LiveUploadState state;
    // Only the video slot is set, because sendLive reads nothing else from the state.
    state.upload = UploadSlot{server.addSlot("s", held), chunkBytes};
    try {
      uploader.sendLive(file, state, total, [this](std::int64_t held, std::int64_t total) {
        progress.emplace_back(held, total);
      });
    } catch (const APIError& error) {
      // Returned, not rethrown, so each case can compare the error by value.
      return error;
    }
    return std::nullopt;
  }

  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (auto& request : server.requests()) n += request.method == method ? 1 : 0;
    return n;
  }

  // The "Upload-Offset" of every PATCH, in order.
  std::vector<std::string> patchOffsets() const {
    std::vector<std::string> offsets;
    for (auto& request : server.requests()) {
      if (request.method == "PATCH")
        offsets.push_back(request.header("Upload-Offset").value_or("-"));
    }
    return offsets;
  }

  // HEAD and PATCH in the order they were sent.
  std::string methods() const {
    std::string sequence;
    // Anything other than HEAD is written as P.
    for (auto& request : server.requests()) sequence += request.method == "HEAD" ? 'H' : 'P';
    return sequence;
  }
};

// Only a 2xx probe with an offset from 0 to the total sets the start. Every other probe reply
// starts at 0, with no retry and no sleep.
TEST(UploadFileTest, StartsWhereTheProbeSaysAndOtherwiseAtZero) {
  struct Case {
    std::string name;
    std::optional<Reply> probe;  // scripted HEAD reply; else the slot answers itself
    std::string held;            // bytes the slot holds already
    std::vector<std::string> offsets;
  };
  Reply garbled = Reply::json(200, "");
  garbled.headers.emplace_back("Upload-Offset", "12abc");
  // Chunks of 4 over a total of 10 start at 0, 4 and 8; the last one carries only 2 bytes.
  const std::vector<std::string> fromZero = {"0", "4", "8"};
  const std::vector<Case> cases = {
      {"empty slot", std::nullopt, "", fromZero},
      {"slot holds a prefix", std::nullopt, "0123", {"4", "8"}},
      {"offset past the total", withOffset(200, 11), "", fromZero},
      {"negative offset", withOffset(200, -5), "", fromZero},
      {"offset not a number", garbled, "", fromZero},
      {"no offset", Reply::json(200, ""), "", fromZero},
      {"server error", withOffset(500, 4), "", fromZero},
      {"no reply", Reply::failure(ServiceServer::Fault::closeWithoutReply), "", fromZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // once answers only the next matching request; later requests reach the slot itself.
    if (c.probe) h.server.once("HEAD", h.slot, *c.probe);
    EXPECT_EQ(h.upload(10, 4, c.held), std::nullopt);
    EXPECT_EQ(h.server.slotBytes("s"), h.content);
    EXPECT_EQ(h.patchOffsets(), c.offsets);
    ASSERT_FALSE(h.progress.empty());
    EXPECT_EQ(h.progress.back(), Progress(10, 10));
    EXPECT_TRUE(h.sleeps.empty());
  }
}

// A start at or past the total skips the loop, so the only request is the probe. A 404 probe
// throws before any progress report.
TEST(UploadFileTest, NothingLeftToSendEndsAfterTheProbe) {
  {
    SCOPED_TRACE("total 0");
    Harness h("");
    EXPECT_EQ(h.upload(0, 4), std::nullopt);
    EXPECT_EQ(h.methods(), "H");
    EXPECT_EQ(h.progress, (std::vector<Progress>{{0, 0}}));
  }
  {
    SCOPED_TRACE("slot holds the total");
    Harness h;
    EXPECT_EQ(h.upload(10, 4, "0123456789"), std::nullopt);
    EXPECT_EQ(h.methods(), "H");
    EXPECT_EQ(h.progress, (std::vector<Progress>{{10, 10}}));
  }
  {
    SCOPED_TRACE("probe 404");
    Harness h;
    h.server.once("HEAD", h.slot, Reply::json(404, "{}"));
    EXPECT_EQ(h.upload(10, 4), APIError::server(404));
    EXPECT_TRUE(h.progress.empty());
  }
}

TEST(UploadFileTest, ChunkSizesAndShortFiles) {
  {
    SCOPED_TRACE("chunkBytes 0 and -3 send single bytes");
    // Both values clamp to 1, so the 3-byte file goes up one byte per PATCH.
    for (std::int64_t chunk : {0, -3}) {
      Harness h("abc");
      EXPECT_EQ(h.upload(3, chunk), std::nullopt);
      EXPECT_EQ(h.patchOffsets(), (std::vector<std::string>{"0", "1", "2"}));
      EXPECT_EQ(h.server.slotBytes("s"), "abc");
    }
  }
  {
    SCOPED_TRACE("total below the file size sends only the total");
    Harness h;
    // A total of 6 with chunks of 4 sends bytes 0 to 3 and 4 to 5, and never reads the rest of the
    // file.
    EXPECT_EQ(h.upload(6, 4), std::nullopt);
    EXPECT_EQ(h.server.slotBytes("s"), "012345");
  }
  {
    SCOPED_TRACE("file shorter than the total");
    Harness h;
    // The PATCH at 8 takes the last 2 bytes. The read at 10 then finds nothing and fails with
    // server(0) before any PATCH at 10.
    EXPECT_EQ(h.upload(13, 4), APIError::server(0));
    EXPECT_EQ(h.server.slotBytes("s"), h.content);
    EXPECT_EQ(h.patchOffsets(), (std::vector<std::string>{"0", "4", "8"}));
  }
  {
    SCOPED_TRACE("file that cannot be opened");
    Harness h;
    std::filesystem::remove(h.file);
    EXPECT_EQ(h.upload(10, 4), APIError::server(0));
    // The file is opened before the probe, so a file that cannot be opened sends nothing.
    EXPECT_EQ(h.count("HEAD"), 0u);
  }
}

TEST(UploadFileTest, ClassifiesChunkRepliesInOrder) {
  struct Case {
    std::string name;
    Reply reply;  // the first PATCH's reply; later ones come from the slot itself
    std::optional<APIError> error;
    std::vector<double> sleeps;
    std::string methods;
  };
  Reply redirect = Reply::json(307, "");
  redirect.headers.emplace_back("Location", "/elsewhere");
  // HPHPPP reads as: probe, failed PATCH, a sleep of 1 and a re-probe, then three PATCHes from the
  // slot's real offset of 0, since a scripted reply keeps nothing. A 404 is not a 409, so
  // not_uploading does not apply to it. Detail matching is case-sensitive. A body that is not JSON
  // gives no detail, so a bare 409 is final. A 307 is not followed.
  const std::vector<Case> cases = {
      {"not uploading ends at once",
       Reply::json(409, R"({"detail":"not_uploading"})"),
       {},
       {},
       "HP"},
      {"mismatch without offset retries",
       Reply::json(409, R"({"detail":"offset_mismatch"})"),
       {},
       {1},
       "HPHPPP"},
      {"mismatch past the total retries",
       withOffset(409, 1000000000000, R"({"detail":"offset_mismatch"})"),
       {},
       {1},
       "HPHPPP"},
      {"404", Reply::json(404, R"({"detail":"not_uploading"})"), APIError::server(404), {}, "HP"},
      {"storage_full beats a retryable status",
       Reply::json(500, R"({"detail":"storage_full"})"),
       APIError::storageFull(),
       {},
       "HP"},
      {"507", Reply::json(507, ""), APIError::workspaceFull(), {}, "HP"},
      {"workspace_storage_full",
       Reply::json(400, R"({"detail":"workspace_storage_full"})"),
       APIError::workspaceFull(),
       {},
       "HP"},
      {"suspended",
       Reply::json(403, R"({"detail":"account_suspended"})"),
       APIError::suspended(),
       {},
       "HP"},
      {"403 otherwise",
       Reply::json(403, R"({"detail":"Account_Suspended"})"),
       APIError::server(403),
       {},
       "HP"},
      {"upload_busy on 400 retries",
       Reply::json(400, R"({"detail":"upload_busy"})"),
       {},
       {1},
       "HPHPPP"},
      {"429 retries", Reply::json(429, ""), {}, {1}, "HPHPPP"},
      {"409 without detail", Reply::json(409, "not json"), APIError::server(409), {}, "HP"},
      {"any other status", Reply::json(418, "{}"), APIError::server(418), {}, "HP"},
      {"redirect is not followed", redirect, APIError::server(307), {}, "HP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.server.once("PATCH", h.slot, c.reply);
    EXPECT_EQ(h.upload(10, 4), c.error);
    EXPECT_EQ(h.sleeps, c.sleeps);
    EXPECT_EQ(h.methods(), c.methods);
    std::string held = h.server.slotBytes("s");
    // Whatever the slot holds must be a prefix of the file, whatever the outcome.
    EXPECT_EQ(held, h.content.substr(0, held.size()));
    // No report may exceed the total, however far a reply offset points.
    for (const Progress& report : h.progress) EXPECT_LE(report.first, 10);
  }
}

TEST(UploadFileTest, AnAcceptedChunkMovesToTheReplyOffsetOnlyWhenUsable) {
  struct Case {
    std::string name;
    std::int64_t replyOffset;
    std::string next;
  };
  // The first PATCH at 0 sends 4 bytes, so an unusable reply offset makes the next PATCH start at
  // 4. progress[0] is the probe's report.
  const std::vector<Case> cases = {
      {"within the total", 3, "3"},
      {"past the total: bytes sent are counted", 11, "4"},
      {"far past the total: bytes sent are counted", 1000000000000, "4"},
      {"negative: bytes sent are counted", -1, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Scripted, so the slot keeps nothing of that chunk and sets the upload right afterwards.
    h.server.once("PATCH", h.slot, withOffset(204, c.replyOffset));
    EXPECT_EQ(h.upload(10, 4), std::nullopt);
    EXPECT_EQ(h.patchOffsets().at(1), c.next);
    EXPECT_EQ(h.progress.at(1), Progress(std::stoll(c.next), 10));
    for (const Progress& report : h.progress) EXPECT_LE(report.first, 10);
    EXPECT_EQ(h.server.slotBytes("s"), h.content);
  }
}

TEST(UploadFileTest, OffsetMismatchJumpsToTheServiceOffsetWithoutWaiting) {
  // The slot holds 300 bytes but the probe claims 100: the real slot then answers the chunk at
  // 100 with its own offset.
  Harness h(testing::randomBytes(1000));
  // The probe claims 100. The slot answers the PATCH at 100 with 409 offset_mismatch and its
  // offset 300, a forward jump that costs no retry.
  h.server.once("HEAD", h.slot, withOffset(200, 100));
  EXPECT_EQ(h.upload(1000, 100, h.content.substr(0, 300)), std::nullopt);
  EXPECT_TRUE(h.sleeps.empty());
  ASSERT_GE(h.progress.size(), 3u);
  EXPECT_EQ(h.progress[0], Progress(100, 1000));
  EXPECT_EQ(h.progress[1], Progress(300, 1000));
  EXPECT_EQ(h.patchOffsets().at(1), "300");
  EXPECT_EQ(h.server.slotBytes("s"), h.content);
}

TEST(UploadFileTest, RetriesWithBackoffThenGivesUp) {
  struct Case {
    std::string name;
    Reply reply;
    APIError error;
  };
  const std::vector<Case> cases = {
      {"no reply", Reply::failure(ServiceServer::Fault::closeWithoutReply), APIError::offline()},
      {"503", Reply::json(503, ""), APIError::server(503)},
      {"busy on 400", Reply::json(400, R"({"detail":"upload_busy"})"), APIError::server(400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // on answers every matching PATCH, unlike once, so no retry can succeed.
    h.server.on("PATCH", h.slot, c.reply);
    EXPECT_EQ(h.upload(10, 4), c.error);
    EXPECT_EQ(h.sleeps, (std::vector<double>{1, 2, 4, 8, 16}));
    // Six PATCHes: the first plus five retries, each preceded by a re-probe; the sixth failure
    // throws. The 400 case throws server(400) because the retry is entered for its detail but
    // reports the status.
    EXPECT_EQ(h.methods(), "HPHPHPHPHPHP");
  }
}

TEST(UploadFileTest, AnAcceptedChunkRestartsTheRetryCount) {
  Harness h;
  const Reply busy = Reply::json(503, "");
  for (int i = 0; i < 4; ++i) h.server.once("PATCH", h.slot, busy);
  h.server.once("PATCH", h.slot, withOffset(204, 4));  // accepted, though not kept
  for (int i = 0; i < 6; ++i) h.server.once("PATCH", h.slot, busy);
  EXPECT_EQ(h.upload(10, 4), APIError::server(503));
  // Four busy replies spend 1, 2, 4 and 8. The accepted offset 4 passes the highest held (0) and
  // resets the count, so six more busy replies spend the full five waits before the last one
  // throws.
  EXPECT_EQ(h.sleeps, (std::vector<double>{1, 2, 4, 8, 1, 2, 4, 8, 16}));
}

TEST(UploadFileTest, ReprobeDecidesWhereToGoOn) {
  {
    SCOPED_TRACE("the service already holds everything");
    Harness h;
    h.server.once("PATCH", h.slot, Reply::failure(ServiceServer::Fault::closeWithoutReply));
    // The first HEAD script answers the initial probe and the second answers the re-probe after
    // the dropped PATCH. Offset 10 equals the total, so the loop ends with no further PATCH.
    h.server.once("HEAD", h.slot, withOffset(200, 0));
    h.server.once("HEAD", h.slot, withOffset(200, 10));
    EXPECT_EQ(h.upload(10, 4), std::nullopt);
    EXPECT_EQ(h.methods(), "HPH");
    EXPECT_EQ(h.sleeps, std::vector<double>{1});
  }
  {
    SCOPED_TRACE("the slot is gone");
    Harness h;
    h.server.once("PATCH", h.slot, Reply::json(502, ""));
    h.server.once("HEAD", h.slot, withOffset(200, 0));
    // A 404 on the re-probe ends the upload at once.
    h.server.once("HEAD", h.slot, Reply::json(404, ""));
    EXPECT_EQ(h.upload(10, 4), APIError::server(404));
  }
}

TEST(UploadFileTest, ResumesAfterAResetMidChunkWithIdenticalBytes) {
  // The slot holds the first chunk; the next chunk's connection breaks after 100000 of its bytes
  // were kept.
  Harness h(testing::randomBytes(1 << 20));
  // The PATCH at 262144 keeps 100000 bytes before the connection resets. The status-0 reply costs
  // one retry, and the re-probe resumes at 362144.
  h.server.once("PATCH", h.slot, ServiceServer::resetAfter(100000));
  EXPECT_EQ(h.upload(1 << 20, 256 << 10, h.content.substr(0, 256 << 10)), std::nullopt);
  EXPECT_EQ(h.sleeps, std::vector<double>{1});
  // After the resume, each PATCH starts a full 262144 bytes further on; the last one carries only
  // the 162144 bytes left before 1048576.
  const std::vector<std::string> expected = {
      std::to_string(256 << 10), std::to_string((256 << 10) + 100000),
      std::to_string((512 << 10) + 100000), std::to_string((768 << 10) + 100000)};
  EXPECT_EQ(h.patchOffsets(), expected);
  EXPECT_EQ(testing::sha256Hex(h.server.slotBytes("s")), testing::sha256Hex(h.content));
}

TEST(UploadFileTest, RepliesThatNeverMoveTheUploadOnStillEnd) {
  {
    SCOPED_TRACE("2xx that holds no more than before");
    Harness h;
    // Offset 0 after a chunk from 0 never moves forward, so every reply spends a retry and the
    // sixth throws server(204).
    h.server.on("PATCH", h.slot, withOffset(204, 0));
    EXPECT_EQ(h.upload(10, 4), APIError::server(204));
    EXPECT_EQ(h.sleeps, (std::vector<double>{1, 2, 4, 8, 16}));
  }
  {
    SCOPED_TRACE("mismatch that sends the upload back and forth");
    Harness h;
    int turn = 0;
    h.server.on("PATCH", h.slot, [&turn](const ServiceServer::Request&) {
      // A jump forward to 8 is free, but a move back to 0 spends a retry. The forward jumps never
      // reset the count, so five waits pass before the sixth move back throws.
      return withOffset(409, (turn++ % 2) ? 0 : 8, R"({"detail":"offset_mismatch"})");
    });
    EXPECT_EQ(h.upload(10, 4), APIError::server(409));
    EXPECT_EQ(h.sleeps, (std::vector<double>{1, 2, 4, 8, 16}));
  }
  {
    SCOPED_TRACE("accepted chunks that fall back each time");
    Harness h;
    int turn = 0;
    // The 204 to 4 resets the count only the first time, when 4 first exceeds the highest offset
    // held. Later ones only equal it, so the moves back to 0 still use up the retries.
    h.server.on("PATCH", h.slot, [&turn](const ServiceServer::Request&) {
      return (turn++ % 2) ? withOffset(409, 0, R"({"detail":"offset_mismatch"})")
                          : withOffset(204, 4);
    });
    EXPECT_EQ(h.upload(10, 4), APIError::server(409));
    EXPECT_EQ(h.sleeps.size(), 5u);
  }
}

}  // namespace
}  // namespace orvex
