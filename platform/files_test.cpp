/*
 * Tests the file helpers in a temporary folder: atomic writes under a concurrent reader, failures
 * that must leave old content, no-replace renames, staged files with and without a commit, folder
 * creation with modes, and input reading of links, pipes, folders, sparse and oversized files.
 * Several tests count the folder's entries to show that no temporary file is left behind.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "testing/temp_dir.hpp"

namespace orvex::platform {
namespace {

namespace fs = std::filesystem;
using orvex::testing::TempDir;

TEST(Files, AtomicWriteIsNeverSeenHalfDone) {
  TempDir dir;
  const fs::path path = dir / "data.json";
  const Bytes small(10, 'a');
  const Bytes large(1 << 20, 'b');
  writeFileAtomically(path, small);
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  // The reader loops until the writes end, counting each read that is absent or matches neither
  // content; the test expects no such read.
  std::thread reader([&] {
    while (!done) {
      auto read = readFile(path);
      if (!read || (*read != small && *read != large)) ++torn;
    }
  });
  // Alternating 10 bytes of one letter with 1 MiB of another makes a torn read detectable, and
  // mode 0600 on these writes replaces the 0644 of the first one.
  for (int i = 0; i < 40; ++i) writeFileAtomically(path, i % 2 ? small : large, 0600);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  const fs::path path = dir / "keep";
  writeFileAtomically(path, toBytes("old"));
  // A missing parent folder makes the temporary file impossible to create, and a folder as the
  // target makes the final rename fail; the file written earlier keeps its content in both cases.
  EXPECT_THROW(writeFileAtomically(dir / "missing" / "x", toBytes("new")), fs::filesystem_error);
  fs::create_directory(dir / "folder");
  EXPECT_THROW(writeFileAtomically(dir / "folder", toBytes("new")), fs::filesystem_error);
  EXPECT_EQ(readFile(path), toBytes("old"));
  EXPECT_FALSE(readFile(dir / "missing.txt").has_value());
  EXPECT_FALSE(readFile(dir.path()).has_value()) << "a folder is not a file";
}

TEST(Files, RenameWithoutReplacingNeverTakesTheTargetsPlace) {
  TempDir dir;
  writeFileAtomically(dir / "a", toBytes("a"));
  EXPECT_TRUE(renameWithoutReplacing(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(readFile(dir / "b"), toBytes("a"));

  writeFileAtomically(dir / "c", toBytes("c"));
  // The target exists, so the rename is refused and both files keep their contents.
  EXPECT_FALSE(renameWithoutReplacing(dir / "c", dir / "b"));
  EXPECT_EQ(readFile(dir / "b"), toBytes("a"));
  EXPECT_EQ(readFile(dir / "c"), toBytes("c"));
  // A missing source gives false rather than an exception.
  EXPECT_FALSE(renameWithoutReplacing(dir / "missing", dir / "d"));
}

TEST(Files, AStagedFileReplacesItsTargetOnlyWhenCommitted) {
  TempDir dir;
  const fs::path target = dir / "movie.mp4";
  writeFileAtomically(target, toBytes("old"));
  {
    StagedFile staged(target, 0600);
    // The temporary is written by name through a stream of its own, as a producer would, and the
    // scope ends without a commit.
    std::ofstream(staged.temporary()) << "half";
  }
  EXPECT_EQ(readFile(target), toBytes("old"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "the temporary of an uncommitted file is removed";

  {
    StagedFile staged(target, 0640);
    std::ofstream(staged.temporary()) << "new";
    // The commit comes before destruction, so the destructor leaves the renamed file alone, and
    // mode 0640 replaces the temporary's 0600.
    staged.commit();
  }
  EXPECT_EQ(readFile(target), toBytes("new"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A target in a missing folder fails already in the constructor, where the temporary is created.
  EXPECT_THROW(StagedFile(dir / "missing" / "x", 0600), fs::filesystem_error);
}

TEST(Files, CreateDirectoriesGivesNewFoldersTheirMode) {
  TempDir dir;
  fs::create_directory(dir / "existing");
  // The mode is set explicitly so that the later check does not depend on the umask.
  fs::permissions(dir / "existing", fs::perms(0755));
  createDirectories(dir / "existing" / "new" / "deeper", 0700);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "existing").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u) << "existing folders are left alone";
  ASSERT_EQ(::stat((dir / "existing" / "new" / "deeper").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::ofstream(dir / "file") << "x";
  // mkdir of "file" fails because the name exists, the folder check shows it is not a folder, and
  // the call throws before trying "sub".
  EXPECT_THROW(createDirectories(dir / "file" / "sub"), fs::filesystem_error);
}

TEST(Files, InputFilesAreReadOnlyWhenTheyArePlainFilesOfAFittingSize) {
  TempDir dir;
  const Bytes content = toBytes("0123456789");
  writeFileAtomically(dir / "file", content);
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  writeFileAtomically(dir / "sparse", content);
  // Extends the file to 100 GiB without writing data, so only the size check can refuse it against
  // its 1 GiB limit.
  fs::resize_file(dir / "sparse", std::uintmax_t{100} << 30);
  struct Case {
    const char* name;
    std::uintmax_t maxBytes;
    FinalLink link;
    std::optional<Bytes> read;
  };
  // The 10-byte file passes at a limit of 10 and fails at 9, so the limit is inclusive; a link is
  // read only when followed, and the pipe, folder, sparse and missing files all come back absent.
  const Case cases[] = {
      {"file", 10, FinalLink::refuse, content},
      {"file", 9, FinalLink::refuse, std::nullopt},
      {"link", 10, FinalLink::follow, content},
      {"link", 10, FinalLink::refuse, std::nullopt},
      {"pipe", 10, FinalLink::follow, std::nullopt},  // never waits for a writer
      {"folder", 10, FinalLink::follow, std::nullopt},
      {"sparse", std::uintmax_t{1} << 30, FinalLink::follow, std::nullopt},
      {"missing", 10, FinalLink::follow, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readInputFile(dir / c.name, c.maxBytes, c.link), c.read)
        << c.name << " " << c.maxBytes << " " << static_cast<int>(c.link);
  }
  // readFile follows links but still opens without blocking, so the pipe with no writer comes back
  // absent at once.
  EXPECT_EQ(readFile(dir / "pipe"), std::nullopt);
}

}  // namespace
}  // namespace orvex::platform
