/*
 * Checks four things about group containers. Each new level is created with mode 0700. An existing
 * folder that group or others can write, or that another user owns, is refused and keeps its mode.
 * Names that are not plain file names, and a plain file sitting where the folder would go, yield
 * nothing.
 */
#include "platform/group_container.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "testing/temp_dir.hpp"

namespace orvex::platform {
namespace {

namespace fs = std::filesystem;

// Keeps the setuid, setgid and sticky bits along with the permissions, and gives 0 when stat
// fails, so a missing folder never matches an expected mode.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(GroupContainer, IsCreatedPrivateOnFirstUse) {
  testing::TempDir data;
  const fs::path expected = data / "group-containers" / "TEAM.dev.example";
  EXPECT_EQ(applicationGroupContainer("TEAM.dev.example", data.path()), expected);
  EXPECT_EQ(modeOf(expected), 0700u);
  EXPECT_EQ(modeOf(expected.parent_path()), 0700u);
  // Found again as it is.
  EXPECT_EQ(applicationGroupContainer("TEAM.dev.example", data.path()), expected);
}

TEST(GroupContainer, AFolderOthersCouldWriteCountsAsAbsent) {
  struct Case {
    mode_t mode;
    bool present;
  };
  // Only the group and other write bits decide: 0755 and the read-only 0500 pass, while 0720
  // (group write) and 0702 (other write) fail on their own.
  const Case cases[] = {{0700, true},  {0755, true},  {0500, true}, {0770, false},
                        {0720, false}, {0702, false}, {0777, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::TempDir data;
    const fs::path folder = data / "group-containers" / "g";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(applicationGroupContainer("g", data.path()).has_value(), c.present);
    EXPECT_EQ(modeOf(folder), c.mode);  // found or not, it is left as it was
  }
}

TEST(GroupContainer, AFolderOfAnotherUserCountsAsAbsent) {
  // Only root can hand a folder to another user with chown, so the test is skipped for anyone
  // else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testing::TempDir data;
  const fs::path folder = data / "group-containers" / "g";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  // The folder is still 0700 here, so only the ownership comparison with geteuid() can reject it.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(applicationGroupContainer("g", data.path()));
}

TEST(GroupContainer, NamesThatAreNotAFileNameOrPathsInTheWayGiveNothing) {
  testing::TempDir data;
  for (const char* group : {"", ".", "..", "a/b", "/abs"}) {
    EXPECT_FALSE(applicationGroupContainer(group, data.path())) << group;
  }
  // "a/b" is refused before anything is created, so not even its first component "a" appears.
  EXPECT_FALSE(fs::exists(data / "group-containers" / "a"));

  createDirectories(data / "group-containers", 0700);
  writeFileAtomically(data / "group-containers" / "file", asBytes("x"), 0600);
  // A regular file at the container's path is refused, either because creation fails or because
  // stat shows it is not a directory.
  EXPECT_FALSE(applicationGroupContainer("file", data.path()));
}

}  // namespace
}  // namespace orvex::platform
