/*
 * Tests the Uploader's submit and live-upload flows against an in-process fake service. Each test
 * builds a Flow. It writes a 10-byte video and a 4-byte log bundle, and it makes every create
 * grant a slot per announced role with 4-byte chunks. It also logs each request together with the
 * upload state "draft.json" held when the request arrived. Tests then compare that event log, the
 * request lines and bodies, what each slot received and the state left on disk. Ordering between
 * saving and sending is checked through those logged states.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kit/drafts/uploader.hpp"
#include "kit/service/memory_token_store.hpp"
#include "platform/files.hpp"
#include "testing/api_service.hpp"
#include "testing/service_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/thrown.hpp"

namespace orvex {
namespace {

using testing::ServiceServer;
using Reply = ServiceServer::Reply;
using nlohmann::json;
using testing::errorOf;

// The service, a draft on disk with its files, and a log of what happened in order: every
// request with the upload state that "draft.json" held when it arrived, and every callback.
struct Flow {
  // Declared first because the uploader's initializer below reads server.origin(), and members
  // initialize in declaration order.
  ServiceServer server;
  testing::TempDir dir;
  // Needs `dir` to be built already, so it follows it.
  DraftStore store{dir / "Drafts"};
  // Sleeps go into the event log, so retries show up in the expected sequences.
  Uploader uploader{
      APIClient(*platform::URL::parse(server.origin()), std::make_shared<MemoryTokenStore>("tok")),
      store, [this](double seconds) { record("sleep " + std::to_string(seconds)); }};
  // The name given here reaches the service as the page title ("Page" in the create bodies below).
  Draft draft = store.create("Page", DraftKind::video);
  std::filesystem::path video = dir / "final.mp4";
  std::filesystem::path logs = dir / "logs.json.gz";
  UploadForm form;
  // Each create bumps this counter, which names the recordings r1, r2, and so on.
  int recordings = 0;  // guarded by mutex

  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex

  Flow() {
    // Ten video bytes with 4-byte chunks make PATCHes ending at 4, 8 and 10; the four log bytes
    // fit in one.
    std::ofstream(video, std::ios::binary) << "0123456789";
    std::ofstream(logs, std::ios::binary) << "LOGS";
    form.workspaceId = "w";
    form.title = "Title";
    // Records at arrival with the state read from disk, so each event shows whether a save
    // happened before the request.
    server.observe([this](const ServiceServer::Request& request) {
      record(request.method + " " + request.path + " " + stored());
    });
    // Each create hands out a new recording with a slot per announced role.
    server.on("POST", "/api/recordings/", [this](const ServiceServer::Request& request) {
      std::string id;
      {
        std::lock_guard lock(mutex);
        // The counter is read and bumped under the lock; the returned id is then used outside it.
        id = "r" + std::to_string(++recordings);
      }
      json uploads = json::object();
      const json announced = json::parse(request.body);
      // Grants a slot only for the roles the request announced, so a create without logs gets no
      // logs slot.
      for (const auto& [role, file] : announced["files"].items()) {
        uploads[role] = {{"url", server.addSlot(id + role)}, {"chunk_bytes", 4}};
      }
      return Reply::json(
          201,
          json{{"id", id}, {"share_url", "https://s.test/" + id}, {"uploads", uploads}}.dump());
    });
    // Completion is answered only for r1 and r2, the recordings the tests expect the handler to
    // create.
    for (const char* id : {"r1", "r2"}) {
      server.on("POST", std::string("/api/recordings/") + id + "/complete/", Reply::json(200, ""));
    }
  }

  void record(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }

  // "none" without an upload state, else its recording and done list, as stored on disk.
  std::string stored() const {
    // Reads the draft file straight from disk instead of the in-memory draft, so only saved state
    // counts.
    auto bytes = platform::readFile(store.draftFileURL(draft.id));
    if (!bytes) return "unreadable";
    auto text = json::parse(bytes->begin(), bytes->end());
    if (!text.contains("upload")) return "none";
    // Recording id followed by the done list as JSON, for example r1["video"].
    return text["upload"]["recordingId"].get<std::string>() + text["upload"]["done"].dump();
  }

  // Logs are attached unless a test turns them off. trimOnServer is passed through to the
  // uploader.
  std::string submit(const FinalFile& final, bool withLogs = true, bool trimOnServer = false) {
    return uploader.submit(
        draft, video, final, withLogs ? std::optional(logs) : std::nullopt, form, trimOnServer,
        [this](const std::string& link) { record("created " + link + " " + stored()); },
        [this](std::int64_t held, std::int64_t total) {
          record("progress " + std::to_string(held) + "/" + std::to_string(total));
        });
  }

  // The draft as a previous submit left it: recording r0 with its slots, `done` as given.
  void storeUpload(std::vector<std::string> done, std::string videoHeld = {}) {
    UploadState state;
    state.recordingId = "r0";
    state.shareURL = "https://s.test/r0";
    state.uploads["video"] = UploadSlot{server.addSlot("r0video", std::move(videoHeld)), 4};
    state.uploads["logs"] = UploadSlot{server.addSlot("r0logs"), 4};
    state.done = std::move(done);
    state.form = form;
    draft.upload = state;
    store.save(draft);
    // A stored recording also needs its completion answered, since the flows finish by completing
    // r0.
    server.on("POST", "/api/recordings/r0/complete/", Reply::json(200, ""));
  }

  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& request : server.requests())
      lines.push_back(request.method + " " + request.path);
    return lines;
  }

  json body(const std::string& method, const std::string& path) const {
    for (const auto& request : server.requests()) {
      if (request.method == method && request.path == path) {
        // An empty body becomes JSON null, so a bodiless completion compares equal to json().
        return request.body.empty() ? json() : json::parse(request.body);
      }
    }
    // A missing request yields a string value, so a comparison with any expected body fails and
    // shows the reason.
    return "not sent";
  }
};

// The size of 10 matches the bytes the fixture writes to the video file.
const FinalFile kVideo("video", "video/mp4", 10, 1000001);

TEST(SubmitTest, FreshUploadCreatesSendsBothFilesSavesEachStepAndCompletes) {
  Flow flow;
  // Expected order: the create goes out with nothing stored, and the state is saved before the
  // created callback. The video then uploads in 4-byte PATCHes. "video" is saved as done before
  // the logs start, and both are done before completion.
  EXPECT_EQ(flow.submit(kVideo), "https://s.test/r1");
  const std::vector<std::string> expected = {
      "POST /api/recordings/ none",
      "created https://s.test/r1 r1[]",
      "HEAD /upload/r1video r1[]",
      "progress 0/10",
      "PATCH /upload/r1video r1[]",
      "progress 4/10",
      "PATCH /upload/r1video r1[]",
      "progress 8/10",
      "PATCH /upload/r1video r1[]",
      "progress 10/10",
      "HEAD /upload/r1logs r1[\"video\"]",
      "PATCH /upload/r1logs r1[\"video\"]",
      "POST /api/recordings/r1/complete/ r1[\"video\",\"logs\"]",
  };
  EXPECT_EQ(flow.events, expected);
  // Completing the recording leaves the full state on disk.
  EXPECT_EQ(flow.stored(), "r1[\"video\",\"logs\"]");
  EXPECT_EQ(flow.server.slotBytes("r1video"), "0123456789");
  EXPECT_EQ(flow.server.slotBytes("r1logs"), "LOGS");
  // Without server-side edits the completion carries no body.
  EXPECT_EQ(flow.body("POST", "/api/recordings/r1/complete/"), json());
  // The logs size of 4 comes from the bundle on disk; the bundle is announced as gzip.
  EXPECT_EQ(flow.body("POST", "/api/recordings/"), json::parse(R"({
      "workspace":"w","kind":"video","title":"Title","description":"","page_url":"",
      "page_title":"Page","duration_ms":900000,"client":"mac",
      "files":{"video":{"content_type":"video/mp4","size":10},
               "logs":{"content_type":"application/gzip","size":4}}})"));
}

TEST(SubmitTest, ResumesFromTheStoredState) {
  struct Case {
    std::vector<std::string> done;
    std::string videoHeld;
    std::vector<std::string> requests;
  };
  // With 4 bytes held, HEAD reports the offset and two PATCHes send bytes 4..8 and 8..10. With
  // video done only the logs go, and with both done only completion is left.
  const std::vector<Case> cases = {
      {{},
       "0123",
       {"HEAD /upload/r0video", "PATCH /upload/r0video", "PATCH /upload/r0video",
        "HEAD /upload/r0logs", "PATCH /upload/r0logs", "POST /api/recordings/r0/complete/"}},
      {{"video"},
       "",
       {"HEAD /upload/r0logs", "PATCH /upload/r0logs", "POST /api/recordings/r0/complete/"}},
      {{"video", "logs"}, "", {"POST /api/recordings/r0/complete/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.done).dump());
    Flow flow;
    flow.storeUpload(c.done, c.videoHeld);
    EXPECT_EQ(flow.submit(kVideo), "https://s.test/r0");
    EXPECT_EQ(flow.requestLines(), c.requests);
    // Even when resuming, the created callback fires first and sees the stored state unchanged.
    EXPECT_EQ(flow.events.at(0), "created https://s.test/r0 r0" + json(c.done).dump());
    EXPECT_EQ(flow.stored(), "r0[\"video\",\"logs\"]");
  }
}

TEST(SubmitTest, StartsOverOnceWhenTheServiceLostTheUpload) {
  {
    SCOPED_TRACE("the stored recording is gone");
    Flow flow;
    flow.storeUpload({});
    // The forgotten slot makes the HEAD on r0's video fail, which is how the uploader learns the
    // service lost the upload.
    flow.server.forgetSlot("r0video");
    EXPECT_EQ(flow.submit(kVideo), "https://s.test/r1");
    const std::vector<std::string> head = {
        "created https://s.test/r0 r0[]", "HEAD /upload/r0video r0[]", "POST /api/recordings/ none",
        "created https://s.test/r1 r1[]", "HEAD /upload/r1video r1[]"};
    // After the failed HEAD on r0, the upload starts over with a fresh create, and r1's state is
    // saved before its first HEAD.
    EXPECT_EQ(std::vector(flow.events.begin(), flow.events.begin() + 5), head);
    EXPECT_EQ(flow.server.slotBytes("r1video"), "0123456789");
    EXPECT_EQ(flow.server.slotBytes("r1logs"), "LOGS");
    EXPECT_EQ(flow.stored(), "r1[\"video\",\"logs\"]");
  }
  {
    SCOPED_TRACE("the new recording is lost as well");
    Flow flow;
    flow.storeUpload({});
    flow.server.forgetSlot("r0video");
    // Only the first HEAD on r1's slot answers 404, which simulates losing the second recording
    // too.
    flow.server.once("HEAD", ServiceServer::slotPath("r1video"), Reply::json(404, "{}"));
    EXPECT_EQ(errorOf([&] { flow.submit(kVideo); }), APIError::server(404));
    // Only one create shows that the uploader starts over once and then surfaces the 404.
    EXPECT_EQ(flow.recordings, 1);
    // The new recording's state stays saved with nothing done.
    EXPECT_EQ(flow.stored(), "r1[]");
  }
  {
    SCOPED_TRACE("completing answers 404 on a fresh draft: one new recording");
    Flow flow;
    // A 404 on completion of a just-created recording leads to one more create, so the link
    // returned is r2's.
    flow.server.once("POST", "/api/recordings/r1/complete/", Reply::json(404, "{}"));
    EXPECT_EQ(flow.submit(kVideo), "https://s.test/r2");
    EXPECT_EQ(flow.recordings, 2);
  }
}

TEST(SubmitTest, SlotsTheServiceDidNotGrant) {
  {
    SCOPED_TRACE("no slot for the main file: server(0), no restart");
    Flow flow;
    flow.server.on("POST", "/api/recordings/", Reply::json(201, R"({"id":"r1",
        "share_url":"https://s.test/r1","uploads":{}})"));
    // A missing main slot surfaces as server(0) after the create. No restart follows, and the new
    // recording is still saved.
    EXPECT_EQ(errorOf([&] { flow.submit(kVideo); }), APIError::server(0));
    EXPECT_EQ(flow.requestLines(), std::vector<std::string>{"POST /api/recordings/"});
    EXPECT_EQ(flow.stored(), "r1[]");
  }
  {
    SCOPED_TRACE("no logs slot: the bundle is skipped");
    Flow flow;
    flow.server.on("POST", "/api/recordings/", [&flow](const ServiceServer::Request&) {
      return Reply::json(
          201,
          json{{"id", "r1"},
               {"share_url", "https://s.test/r1"},
               {"uploads", {{"video", {{"url", flow.server.addSlot("v")}, {"chunk_bytes", 100}}}}}}
              .dump());
    });
    EXPECT_EQ(flow.submit(kVideo), "https://s.test/r1");
    EXPECT_EQ(flow.requestLines(),
              (std::vector<std::string>{"POST /api/recordings/", "HEAD /upload/v",
                                        "PATCH /upload/v", "POST /api/recordings/r1/complete/"}));
    // Only "video" is marked done because the bundle had no slot and was skipped.
    EXPECT_EQ(flow.stored(), "r1[\"video\"]");
  }
  {
    SCOPED_TRACE("a main file of role logs with a bundle: refused before anything is sent");
    Flow flow;
    // The main file's role clashes with the bundle's, so the uploader refuses before any request.
    EXPECT_EQ(errorOf([&] { flow.submit(FinalFile("logs", "application/gzip", 10, {})); }),
              APIError::server(0));
    EXPECT_TRUE(flow.server.requests().empty());
  }
}

TEST(SubmitTest, CompletionDetailsOnlyForServerSideEdits) {
  struct Case {
    std::string name;
    bool trimOnServer;
    std::optional<SecondsRange> trim;
    std::optional<std::vector<SecondsRange>> cuts;
    json details;
  };
  // These fields are the completion details shared by every case that sends edits.
  const json base = {{"sizes", {{"video", 10}, {"logs", 4}}},
                     {"duration_ms", 900000},
                     {"title", "Title"},
                     {"description", ""},
                     {"workspace", "w"}};
  json trimmed = base;
  // Seconds become whole milliseconds: 0.5 to 2 s gives 500 to 2000; the cut 1 to 1.5 s gives 1000
  // to 1500.
  trimmed["trim"] = {{"start_ms", 500}, {"end_ms", 2000}};
  json cut = base;
  cut["cuts"] = json::array({{{"start_ms", 1000}, {"end_ms", 1500}}});
  // Details go out only when trimOnServer is set and there is a trim or at least one cut. Local
  // edits, no edits and an empty cut list all complete with no body.
  const std::vector<Case> cases = {
      {"edits kept local", false, SecondsRange{0.5, 2}, std::nullopt, json()},
      {"no edits", true, std::nullopt, std::nullopt, json()},
      {"empty cuts", true, std::nullopt, std::vector<SecondsRange>{}, json()},
      {"trim", true, SecondsRange{0.5, 2}, std::nullopt, trimmed},
      {"one cut", true, std::nullopt, std::vector<SecondsRange>{{1, 1.5}}, cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow flow;
    flow.form.trim = c.trim;
    flow.form.cuts = c.cuts;
    flow.submit(kVideo, true, c.trimOnServer);
    EXPECT_EQ(flow.body("POST", "/api/recordings/r1/complete/"), c.details);
  }
}

TEST(SubmitTest, ScreenshotsAndFinalizedVideos) {
  {
    SCOPED_TRACE("image");
    Flow flow;
    // Logs are off here; the image bytes come from the same 10-byte file.
    EXPECT_EQ(flow.submit(FinalFile::image("image/png", 10), false), "https://s.test/r1");
    json created = flow.body("POST", "/api/recordings/");
    EXPECT_EQ(created["kind"], "screenshot");
    // A screenshot's create body has no duration.
    EXPECT_FALSE(created.contains("duration_ms"));
    EXPECT_EQ(created["files"], json::parse(R"({"image":{"content_type":"image/png","size":10}})"));
    EXPECT_EQ(flow.server.slotBytes("r1image"), "0123456789");
  }
  {
    SCOPED_TRACE("finalized video");
    Flow flow;
    std::vector<std::int64_t> held;
    // This overload takes no bundle, so only the video role is announced. The duration and size
    // come from FinalVideo.
    EXPECT_EQ(flow.uploader.submit(flow.draft, flow.video, FinalVideo{61000, 10}, flow.form,
                                   [&](std::int64_t h, std::int64_t) { held.push_back(h); }),
              "https://s.test/r1");
    json created = flow.body("POST", "/api/recordings/");
    EXPECT_EQ(created["duration_ms"], 61000);
    EXPECT_EQ(created["files"], json::parse(R"({"video":{"content_type":"video/mp4","size":10}})"));
    // Progress starts at 0 and then moves in 4-byte steps up to the total of 10.
    EXPECT_EQ(held, (std::vector<std::int64_t>{0, 4, 8, 10}));
  }
}

TEST(LiveUploadTest, StartsSendsAsTheFileGrowsAndFinishes) {
  Flow flow;
  // Starting a live upload creates a streaming recording. Both files are announced without sizes,
  // and the title is left empty.
  LiveUploadState state = flow.uploader.startLive("w9", "Live page");
  EXPECT_EQ(state.recordingId, "r1");
  EXPECT_EQ(state.shareURL, "https://s.test/r1");
  EXPECT_EQ(state.workspaceId, "w9");
  ASSERT_TRUE(state.logs);
  EXPECT_EQ(flow.body("POST", "/api/recordings/"), json::parse(R"({
      "workspace":"w9","kind":"video","title":"","description":"","page_url":"",
      "page_title":"Live page","client":"mac","streaming":true,
      "files":{"video":{"content_type":"video/mp4"},"logs":{"content_type":"application/gzip"}}})"));
  // With 6 bytes held, only the first 6 bytes of the file are sent.
  flow.uploader.sendLive(flow.video, state, 6, nullptr);
  EXPECT_EQ(flow.server.slotBytes("r1video"), "012345");
  // Finishing sends the rest of the video and the bundle, then completes with final sizes.
  EXPECT_EQ(flow.uploader.finishLive(flow.video, state, flow.logs, 3000, flow.form, nullptr),
            "https://s.test/r1");
  EXPECT_EQ(flow.server.slotBytes("r1video"), "0123456789");
  EXPECT_EQ(flow.server.slotBytes("r1logs"), "LOGS");
  EXPECT_EQ(flow.body("POST", "/api/recordings/r1/complete/")["sizes"],
            json::parse(R"({"video":10,"logs":4})"));
  EXPECT_EQ(flow.stored(), "none");  // live uploads write nothing

  Flow noVideo;
  // The grant has a logs slot but none for the video, so starting fails with server(0).
  noVideo.server.on("POST", "/api/recordings/", Reply::json(201, R"({"id":"r1",
      "share_url":"https://s.test/r1","uploads":{"logs":{"url":"http://a.test/","chunk_bytes":1}}})"));
  EXPECT_EQ(errorOf([&] { noVideo.uploader.startLive("w", "p"); }), APIError::server(0));
}

TEST(LiveUploadTest, FinishDropsAnnouncedLogsThatWillNotCome) {
  struct Case {
    std::string name;
    bool bundle;
    bool logsSlot;
    json sizes;
    bool drop;
  };
  // "drop" appears only when the service granted a logs slot but no bundle will come. In every
  // case the sizes list only the video.
  const std::vector<Case> cases = {
      {"no bundle, logs slot", false, true, {{"video", 10}}, true},
      {"bundle, no logs slot", true, false, {{"video", 10}}, false},
      {"neither", false, false, {{"video", 10}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow flow;
    LiveUploadState state;
    state.recordingId = "r1";
    state.shareURL = "https://s.test/r1";
    state.upload = UploadSlot{flow.server.addSlot("v"), 4};
    if (c.logsSlot) state.logs = UploadSlot{flow.server.addSlot("l"), 4};
    // The flow's default form is passed; the duration here is 1000.
    flow.uploader.finishLive(flow.video, state, c.bundle ? std::optional(flow.logs) : std::nullopt,
                             1000, flow.form, nullptr);
    json details = flow.body("POST", "/api/recordings/r1/complete/");
    EXPECT_EQ(details["sizes"], c.sizes);
    EXPECT_EQ(details.contains("drop"), c.drop);
    if (c.drop) {
      EXPECT_EQ(details["drop"], json::array({"logs"}));
    }
    // The logs slot never receives bytes, whether it is dropped, absent or has no bundle to fill
    // it.
    EXPECT_EQ(flow.server.slotBytes("l"), "");
  }
}

}  // namespace
}  // namespace orvex
