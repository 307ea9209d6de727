/*
 * Tests computerName against machine-info files written into a temporary folder. Fallbacks are
 * compared with the kernel's host name read from /proc, so the expected value does not come from
 * the same call the code makes.
 */
#include "platform/computer_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/temp_dir.hpp"

namespace orvex::platform {
namespace {

// The host name as the kernel reports it through /proc, a different source from gethostname.
std::string kernelHostName() {
  std::ifstream file("/proc/sys/kernel/hostname");
  std::string name;
  std::getline(file, name);
  return name;
}

// The stream truncates, so each case overwrites the whole file and sees nothing of the previous
// one.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ComputerNameTest, ReadsThePrettyHostnameOfMachineInfo) {
  using namespace std::string_literals;
  testing::TempDir folder;
  const std::string host = kernelHostName();
  ASSERT_FALSE(host.empty());
  struct Case {
    std::string file;
    std::string name;
  };
  // Cases cover quoting, escapes, blanks around the key, the CR of a CRLF line, repeated keys,
  // comments, empty and unterminated values, embedded NULs and near-miss keys; the s literals keep
  // the NUL that a plain C string would end at, and each rejected case expects the host name.
  const std::vector<Case> cases = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Jane's \\\"Mac\\\" Book\"\n", "Jane's \"Mac\" Book"},
      {"PRETTY_HOSTNAME='Jane \\ Book'", "Jane \\ Book"},
      {"  PRETTY_HOSTNAME = \"Ünïcödé 🖥\"  \r\n", "Ünïcödé 🖥"},
      {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
      {"# PRETTY_HOSTNAME=Commented\n", host},
      {"PRETTY_HOSTNAME=\n", host},
      {"PRETTY_HOSTNAME=\"\"\n", host},
      {"PRETTY_HOSTNAME=\"unterminated\n", host},
      {"PRETTY_HOSTNAME=Stu\0dio\n"s, host},
      {"PRETTY_HOSTNAME=Good\nPRETTY_HOSTNAME=\"Stu\0dio\"\n"s, host},
      {"PRETTY_HOSTNAMES=Other\nICON_NAME=computer\n", host},
      {"", host},
  };
  for (const Case& c : cases) {
    write(folder / "machine-info", c.file);
    EXPECT_EQ(computerName(folder / "machine-info"), c.name) << c.file;
  }
}

TEST(ComputerNameTest, FallsBackToTheHostNameWhenTheFileCannotBeRead) {
  testing::TempDir folder;
  const std::string host = kernelHostName();
  EXPECT_EQ(computerName(folder / "missing"), host);
  // A link is not followed, a folder is not a file, and an oversized file is not read.
  write(folder / "real", "PRETTY_HOSTNAME=Linked\n");
  std::filesystem::create_symlink(folder / "real", folder / "link");
  EXPECT_EQ(computerName(folder / "link"), host);
  EXPECT_EQ(computerName(folder.path()), host);
  // 70 KiB of comment padding puts the file over the 64 KiB limit although its first line names a
  // value.
  write(folder / "big", "PRETTY_HOSTNAME=Big\n" + std::string(70 * 1024, '#'));
  EXPECT_EQ(computerName(folder / "big"), host);
  // Read directly, the linked file gives its name, so the refusals above come from the link, the
  // folder and the size rather than from the content.
  EXPECT_EQ(computerName(folder / "real"), "Linked");
}

}  // namespace
}  // namespace orvex::platform
