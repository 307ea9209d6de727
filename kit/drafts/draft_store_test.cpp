/*
 * Exercises DraftStore on a real temporary folder, where each draft lives in its own folder
 * holding a draft.json. It covers listing, creating, saving, renaming, deleting, bulk removal, and
 * the file paths the store names for a draft. The helpers read and write raw files and put drafts
 * in place through save, so tests can then damage files, copy folders or change permissions and
 * check what the store does. One test forks a child that saves in a loop and kills it at random
 * moments. The Unremovable guard makes one folder impossible to delete and undoes that in its
 * destructor.
 */
#include "kit/drafts/draft_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bounded_json.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
  // Truncates any existing content and writes the bytes exactly as given; a failure to open is not
  // reported.
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  auto bytes = platform::readFile(path);
  // A file that platform::readFile cannot read gives an empty string, so comparisons against
  // expected text fail instead of throwing.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The 07777 mask drops the file-type bits, keeping only permission, setuid, setgid and sticky
  // bits, so results compare directly with 0700 or 0600.
  return info.st_mode & 07777;
}

// A draft stored directly, as another writer (or an older run) would leave it.
Draft storeDraft(const DraftStore& store, double createdAt, DraftKind kind = DraftKind::video,
                 std::int64_t durationMs = 1000) {
  // Decoding a minimal valid text gives every required field; the id is then replaced with a
  // random one, so each call yields a distinct draft.
  Draft draft = *decodeDraft(R"({"id":"00000000-0000-4000-8000-000000000000","createdAt":0,
                                 "title":"t","sourceName":"s","durationMs":0})");
  draft.id = platform::Uuid::random();
  draft.createdAt = createdAt;
  draft.kind = kind;
  draft.durationMs = durationMs;
  // The folder is made first because save does not create it:
  // SaveLeavesTheOldFileWhenItCannotWrite expects save to throw once the folder is gone.
  fs::create_directories(store.root / draft.id.string());
  store.save(draft);
  return draft;
}

// Compares only the order of creation instants, not whole drafts.
std::vector<double> createdTimes(const std::vector<Draft>& drafts) {
  std::vector<double> out;
  for (const Draft& d : drafts) out.push_back(d.createdAt);
  return out;
}

TEST(DraftStore, ListOfAMissingRootIsEmptyAndCreatesNothing) {
  testing::TempDir dir;
  DraftStore store{dir / "a" / "Drafts"};
  EXPECT_TRUE(store.list().empty());
  // Listing a missing root must not create the root or any of its parents.
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(DraftStore, CreateMakesThePrivateFolderAndAFileThatReadsBack) {
  testing::TempDir dir;
  DraftStore store{dir / "support" / "Drafts"};
  Draft draft = store.create("Checkout page", DraftKind::screenshot);

  EXPECT_EQ(draft.durationMs, 0);
  EXPECT_EQ(draft.kind, DraftKind::screenshot);
  EXPECT_EQ(draft.sourceName, "Checkout page");
  // rfind with position 0 tests for a prefix: the source name, a spaced em dash, and then more
  // than eight further bytes that are not checked any further.
  EXPECT_EQ(draft.title.rfind("Checkout page \u2014 ", 0), 0u) << draft.title;
  EXPECT_GT(draft.title.size(), std::string("Checkout page \u2014 ").size() + 8);
  EXPECT_FALSE(draft.upload || draft.live);

  const fs::path folder = store.root / draft.id.string();
  EXPECT_EQ(store.draftFileURL(draft.id), folder / "draft.json");
  // The file on disk decodes to exactly the returned draft, so create both returns and persists
  // it.
  EXPECT_EQ(decodeDraft(readText(store.draftFileURL(draft.id))), draft);
  EXPECT_EQ(store.list(), std::vector<Draft>{draft});
  // Upload URLs that grant access are stored here later: keep the folder and file private.
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(store.draftFileURL(draft.id)), 0600u);

  // The creation instant counts from 2001-01-01.
  const double now = static_cast<double>(::time(nullptr)) - referenceDateUnixSeconds;
  // The five-second tolerance allows for a slow run between create and this reading of the clock.
  EXPECT_NEAR(draft.createdAt, now, 5.0);
}

TEST(DraftStore, ListSkipsWhatDoesNotReadBackAsThisFoldersDraft) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  Draft good = storeDraft(store, 100);
  Draft original = storeDraft(store, 50);

  writeText(dir / "stray.txt", "x");
  // A folder whose name is shaped like a UUID but that holds no draft.json.
  fs::create_directory(dir / "9B1DEB4D-3B7D-4BAD-9BDD-2B0D7B3DCB6D");
  Draft badKind = storeDraft(store, 10);
  std::string text = readText(store.draftFileURL(badKind.id));
  // Swaps in a kind that decodeDraft refuses; 7 is the length of the quoted "video", quotes
  // included.
  text.replace(text.find("\"video\""), 7, "\"audio\"");
  writeText(store.draftFileURL(badKind.id), text);
  // A copied folder: its file names the original draft, so deleting or renaming it through
  // the list would reach the original's folder.
  const fs::path copy = dir / "5A2C9C12-2F36-4F0B-9C11-5D5C58D0F4F1";
  // fs::copy without options copies only the folder's direct entries, which here is its
  // draft.json.
  fs::copy(store.root / original.id.string(), copy);

  // good (100) comes before original (50), newest first. The stray file, the empty folder, the
  // bad-kind draft and the copy are all left out.
  EXPECT_EQ(store.list(), (std::vector<Draft>{good, original}));
  store.deleteAll();
  EXPECT_TRUE(store.list().empty());
  // deleteAll removes only what list returns, so everything list skipped is still on disk
  // afterwards.
  EXPECT_TRUE(fs::exists(copy / "draft.json"));
  EXPECT_TRUE(fs::exists(dir / "stray.txt"));
  EXPECT_TRUE(fs::exists(store.draftFileURL(badKind.id)));
}

TEST(DraftStore, DraftFilesThatAreNotPlainSmallShallowFilesAreNotRead) {
  testing::TempDir dir;
  DraftStore store{dir / "Drafts"};
  Draft good = storeDraft(store, 100);
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const std::string& text)> make;
    bool decodingError;  // rename fails decoding instead of reading
  };
  const Case cases[] = {
      {"a symbolic link to a copy",
       [&](const fs::path& file, const std::string& text) {
         writeText(dir / "elsewhere.json", text);
         fs::remove(file);
         fs::create_symlink(dir / "elsewhere.json", file);
       },
       false},
      {"a named pipe",
       [](const fs::path& file, const std::string&) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       false},
      {"larger than a draft file may be",
       [](const fs::path& file, const std::string&) {
         // One byte over the limit; resize_file pads the file with zero bytes.
         fs::resize_file(file, DraftStore::maxDraftFileBytes + 1);
       },
       false},
      {"nested too deeply",
       [](const fs::path& file, const std::string& text) {
         // Drops the closing brace and adds an array nested one level deeper than
         // platform::maxJSONDepth. The text stays valid JSON, so only the depth limit can refuse
         // it.
         const int levels = platform::maxJSONDepth + 1;
         writeText(file, text.substr(0, text.size() - 1) + R"(,"extra":)" +
                             std::string(levels, '[') + std::string(levels, ']') + "}");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh draft that deleteDraft removes at the end, so damage from one
    // case never reaches the next.
    Draft hostile = storeDraft(store, 50);
    const fs::path file = store.draftFileURL(hostile.id);
    c.make(file, readText(file));
    EXPECT_EQ(store.list(), (std::vector<Draft>{good}));
    // rename reads the current file. The link, the pipe and the oversized file are refused before
    // decoding, as file-system errors, while the deep nesting reaches the decoder.
    if (c.decodingError) {
      EXPECT_THROW(store.rename(hostile.id, "x"), DraftCodingError);
    } else {
      EXPECT_THROW(store.rename(hostile.id, "x"), fs::filesystem_error);
    }
    store.deleteDraft(hostile.id);
  }
}

TEST(DraftStore, ListsNewestFirstAndKeepsTiesInFolderOrder) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  // Two instants an hour apart; only their order matters.
  const double nine = 726900000, ten = nine + 3600;
  storeDraft(store, nine);
  storeDraft(store, ten);
  Draft tieA = storeDraft(store, nine - 60);
  Draft tieB = storeDraft(store, nine - 60);

  const std::vector<Draft> drafts = store.list();
  EXPECT_EQ(createdTimes(drafts), (std::vector<double>{ten, nine, nine - 60, nine - 60}));
  std::vector<std::string> folderOrder;
  // directory_iterator yields the file system's own order. The tied drafts must appear in list in
  // that order, which shows that the sort keeps folder order for equal times.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    if (name == tieA.id.string() || name == tieB.id.string()) folderOrder.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{drafts[2].id.string(), drafts[3].id.string()}), folderOrder);
}

TEST(DraftStore, ASaveKilledAtAnyPointLeavesTheOldOrTheNewFileWhole) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  const Draft draft = store.create("Page", DraftKind::video);
  // Long titles, so that a save takes long enough to be cut in its middle.
  Draft a = draft;
  // 1 << 20 is 1,048,576 title bytes per version.
  a.title = std::string(1 << 20, 'a');
  Draft b = draft;
  b.title = std::string(1 << 20, 'b');
  const fs::path file = store.draftFileURL(draft.id);
  store.save(b);
  // Records the exact bytes each version encodes to, so after a kill the file can be matched byte
  // for byte.
  const std::string textB = readText(file);
  store.save(a);
  const std::string textA = readText(file);

  const unsigned seed = std::random_device{}();
  // The seed is logged so that a failing run can be repeated.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop; it only ends when killed. i % 2 alternates between b and
      // a, so the file keeps switching between the two known texts.
      for (int i = 0;; ++i) store.save(i % 2 ? a : b);
    }
    // A random point of the saves in progress (a choice of moment, not a wait for an event).
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(child, SIGKILL);
    // Reaps the killed child before reading, so no save can still be running.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string now = readText(file);
    EXPECT_TRUE(now == textA || now == textB)
        << "round " << round << ": " << now.size() << " bytes";
  }
  // Twenty kills in the middle of saves still leave exactly one listed draft.
  EXPECT_EQ(store.list().size(), 1u);
}

TEST(DraftStore, SaveLeavesTheOldFileWhenItCannotWrite) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  Draft draft = store.create("Page", DraftKind::video);
  const std::string before = readText(store.draftFileURL(draft.id));

  Draft spoiled = draft;
  spoiled.upload = UploadState{"rec", "https://orvex.example/r", {}, {}, UploadForm{}};
  // A NaN in the trim makes encoding throw, as EncodingRefusesNumbersThatAreNotFinite shows.
  spoiled.upload->form.trim = SecondsRange{std::numeric_limits<double>::quiet_NaN(), 1};
  EXPECT_THROW(store.save(spoiled), DraftCodingError);
  // After the refused encode, the file still holds its earlier bytes.
  EXPECT_EQ(readText(store.draftFileURL(draft.id)), before);

  store.deleteDraft(draft.id);
  // Once the folder is gone, save throws and does not make the folder again.
  EXPECT_THROW(store.save(draft), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(store.root / draft.id.string()));
}

TEST(DraftStore, RenameKeepsWhatWasWrittenAfterTheCallersCopy) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  const Draft callersCopy = store.create("Page", DraftKind::video);

  // The uploader records its progress after the caller read the draft.
  Draft uploading = callersCopy;
  uploading.upload = UploadState{"rec_9",
                                 "https://orvex.example/r/rec_9",
                                 {{"video", UploadSlot{"https://up.example/v", 512}}},
                                 {},
                                 UploadForm{"ws", {}, {}, "Title", "", {}, {}, {}}};
  store.save(uploading);

  // rename is given only the id, not the caller's stale copy, yet the upload state saved in
  // between survives. So rename works from the file as it is now.
  store.rename(callersCopy.id, "Renamed");
  Draft stored = store.list().at(0);
  EXPECT_EQ(stored.title, "Renamed");
  EXPECT_EQ(stored.upload, uploading.upload);
  // The rewritten file keeps mode 0600.
  EXPECT_EQ(modeOf(store.draftFileURL(stored.id)), 0600u);
}

TEST(DraftStore, RenameAndDeleteFailForMissingOrForeignDrafts) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  const platform::Uuid missing = platform::Uuid::random();
  EXPECT_THROW(store.rename(missing, "x"), fs::filesystem_error);
  try {
    store.deleteDraft(missing);
    ADD_FAILURE() << "deleted a missing draft";
  } catch (const fs::filesystem_error& error) {
    // The error carries ENOENT rather than any other failure.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }

  // A folder holding a copy of another draft's file is not renamed into that draft.
  Draft original = store.create("Page", DraftKind::video);
  const std::string originalText = readText(store.draftFileURL(original.id));
  const platform::Uuid copyId = platform::Uuid::random();
  fs::copy(store.root / original.id.string(), store.root / copyId.string());
  // The copy's file names the original's id, which does not match its folder, so rename refuses it
  // with a decoding error and the original is untouched.
  EXPECT_THROW(store.rename(copyId, "x"), DraftCodingError);
  EXPECT_EQ(readText(store.draftFileURL(original.id)), originalText);

  store.deleteDraft(original.id);
  EXPECT_FALSE(fs::exists(store.root / original.id.string()));
  // deleteDraft removes only the folder of the id it is given.
  EXPECT_TRUE(fs::exists(store.root / copyId.string()));
}

TEST(DraftStore, RemoveUnfinishedPicksByKind) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  Draft emptyVideo = storeDraft(store, 4, DraftKind::video, 0);
  writeText(store.captureURL(emptyVideo.id), "");  // its files are not looked at
  Draft video = storeDraft(store, 3, DraftKind::video, 1200);
  Draft shot = storeDraft(store, 2, DraftKind::screenshot, 0);
  writeText(store.imageURL(shot.id), "png");
  storeDraft(store, 1, DraftKind::screenshot, 5);

  // Two of the four are removed: the video with zero duration, even though a capture file exists,
  // and the screenshot with no image file, whatever its duration. The video of 1200 ms and the
  // screenshot with an image stay.
  EXPECT_EQ(store.removeUnfinished(), 2);
  EXPECT_EQ(store.list(), (std::vector<Draft>{video, shot}));
}

// Makes removing `folder` fail: an immutable file inside it for root, who may delete anything
// else, and a folder without write permission for everyone else.
class Unremovable {
 public:
  // capture.png is the file that is made immutable when running as root; otherwise it is just
  // content inside the locked folder.
  explicit Unremovable(const fs::path& folder) : folder_(folder), file_(folder / "capture.png") {
    writeText(file_, "png");
    // Root passes permission checks, so only the immutable flag can stop the removal.
    if (::geteuid() == 0) {
      platform::UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
      int flags = 0;
      // If the file cannot be opened or the file system does not support these flags, armed_ stays
      // false.
      if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
      flags |= FS_IMMUTABLE_FL;
      armed_ = ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    } else {
      // Mode 0500 removes write permission, so no entry in the folder can be unlinked.
      armed_ = ::chmod(folder_.c_str(), 0500) == 0;
    }
  }
  // Undoes the lock so that TempDir can remove the folder afterwards.
  ~Unremovable() {
    if (::geteuid() == 0) {
      platform::UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
      int flags = 0;
      if (fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
      }
    } else {
      ::chmod(folder_.c_str(), 0700);
    }
  }
  // False when the lock could not be applied; the test then skips.
  bool armed() const { return armed_; }

 private:
  fs::path folder_;
  fs::path file_;
  bool armed_ = false;
};

TEST(DraftStore, RemovalsStopAtTheFirstFailure) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  // All three are unfinished videos, listed newest first: first, stuck, last.
  Draft first = storeDraft(store, 3, DraftKind::video, 0);
  Draft stuck = storeDraft(store, 2, DraftKind::video, 0);
  Draft last = storeDraft(store, 1, DraftKind::video, 0);
  Unremovable guard(store.root / stuck.id.string());
  if (!guard.armed()) GTEST_SKIP() << "this file system cannot make a folder unremovable";

  // first is removed, stuck fails, and last is never reached.
  EXPECT_THROW(store.removeUnfinished(), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(store.root / first.id.string()));
  EXPECT_TRUE(fs::exists(store.draftFileURL(last.id)));

  // deleteAll likewise throws at stuck and leaves last in place.
  EXPECT_THROW(store.deleteAll(), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(store.draftFileURL(last.id)));
}

TEST(DraftStore, NamesTheFilesOfADraft) {
  testing::TempDir dir;
  DraftStore store{dir.path()};
  Draft video = store.create("v", DraftKind::video);
  Draft shot = store.create("s", DraftKind::screenshot);
  const fs::path v = store.root / video.id.string();
  const fs::path s = store.root / shot.id.string();

  EXPECT_EQ(store.sourceURL(video), v / "capture.mp4");
  EXPECT_EQ(store.sourceURL(shot), s / "capture.png");
  EXPECT_EQ(store.finalURL(video.id), v / "final.mp4");
  EXPECT_EQ(store.thumbnailURL(video.id), v / "thumbnail.jpg");
  EXPECT_EQ(store.finalImageURL(shot.id, "jpeg"), s / "final.jpeg");
  // The extension is added after a dot exactly as given, so ".png" yields "final..png".
  EXPECT_EQ(store.finalImageURL(shot.id, ".png"), s / "final..png");

  // A video's file to upload is its capture; the exported file is not consulted.
  writeText(store.finalURL(video.id), "");
  // A final.mp4 alone gives no file for a video, because only the capture is checked.
  EXPECT_EQ(store.finalFile(video), std::nullopt);
  fs::create_directory(store.captureURL(video.id));  // any kind of entry counts
  EXPECT_EQ(store.finalFile(video), v / "capture.mp4");

  EXPECT_EQ(store.logs(video.id), std::nullopt);
  writeText(store.logsURL(video.id), "");
  // logs returns the path only once the file exists.
  EXPECT_EQ(store.logs(video.id), v / "logs.json.gz");

  struct Case {
    std::vector<const char*> present;
    std::optional<fs::path> expected;
  };
  // For a screenshot, final.jpeg is not looked for, final.jpg is found, and final.png wins when
  // both exist. finalFile for a screenshot agrees with existingFinalImage in every case.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"final.jpeg"}, std::nullopt},
      {{"final.jpg"}, s / "final.jpg"},
      {{"final.jpg", "final.png"}, s / "final.png"},
  };
  for (const auto& c : cases) {
    for (const char* name : c.present) writeText(s / name, "");
    EXPECT_EQ(store.existingFinalImage(shot.id), c.expected);
    EXPECT_EQ(store.finalFile(shot), c.expected);
    // Removes this case's files so that the next case starts from none.
    for (const char* name : c.present) fs::remove(s / name);
  }
}

TEST(DraftStore, StandardLivesInTheApplicationDataFolder) {
  testing::TempDir dir;
  const char* saved = ::getenv("XDG_DATA_HOME");
  // The old value is copied now, because the pointer from getenv may not stay valid after setenv.
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // The variable is restored before any assertion, so a failing check cannot leave it changed for
  // later tests.
  auto store = DraftStore::standard();
  if (saved) {
    ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(store);
  // The root is an application folder under XDG_DATA_HOME, then Drafts.
  EXPECT_EQ(store->root, dir / "dev.orvex.mac" / "Drafts");
  // standard() only names the folder; it does not create it.
  EXPECT_FALSE(fs::exists(store->root));
}

}  // namespace
}  // namespace orvex
