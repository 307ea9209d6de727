#include "OrvexCore/resource_bundle.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProbes = fs::path(ORVEX_BINARY_DIR) / "bundle-probe";

struct ProbeRun {
  std::string output;  // standard output and error together
  int status = -1;
};

// Runs `program` with `folder` as its working directory.
ProbeRun runIn(const fs::path& folder, const fs::path& program) {
  testing::ChildProcess child(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" 2>&1", folder.string(), program.string()});
  child.closeInput();
  ProbeRun run;
  while (auto chunk = child.readSome(30s)) {
    if (chunk->empty()) break;
    run.output.append(asText(*chunk));
  }
  run.status = child.wait(30s).value_or(-1);
  return run;
}

void makeBundle(const fs::path& folder) {
  fs::create_directories(folder / resourceBundleName / "Scripts");
}

// A program layout like an installed one: bin/ with the programs, lib/ with the kit's shared
// library, share/orvex/ for data.
class BundleLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "share" / "orvex");
    fs::create_directories(root_ / "work");
    for (const char* name : {"orvex-bundle-probe", "orvex-bundle-probe-shared"}) {
      fs::copy_file(kProbes / name, root_ / "bin" / name);
    }
    fs::copy_file(kProbes / "liborvex_bundle_probe_module.so",
                  root_ / "lib" / "liborvex_bundle_probe_module.so");
  }

  std::string found(const fs::path& folder) const {
    return (folder / resourceBundleName).string() + "\n";
  }

  testing::TempDir dir_;
  fs::path root_;
};

TEST_F(BundleLookup, TriesTheDataFolderThenTheKitsFolderThenTheProgramsFolder) {
  const fs::path shared = root_ / "bin" / "orvex-bundle-probe-shared";
  makeBundle(root_ / "share" / "orvex");
  makeBundle(root_ / "lib");
  makeBundle(root_ / "bin");
  // Neither the working directory nor the environment is looked at.
  makeBundle(root_ / "work");

  EXPECT_EQ(runIn(root_ / "work", shared).output, found(root_ / "share" / "orvex"));
  fs::remove_all(root_ / "share" / "orvex" / resourceBundleName);
  EXPECT_EQ(runIn(root_ / "work", shared).output, found(root_ / "lib"));
  fs::remove_all(root_ / "lib" / resourceBundleName);
  EXPECT_EQ(runIn(root_ / "work", shared).output, found(root_ / "bin"));

  // With the kit linked in, its own file is the program.
  EXPECT_EQ(runIn(root_ / "work", root_ / "bin" / "orvex-bundle-probe").output,
            found(root_ / "bin"));
}

TEST_F(BundleLookup, EndsTheProcessWhenNoneExists) {
  makeBundle(root_ / "work");
  // A file of that name is not a resource folder.
  std::FILE* file = std::fopen((root_ / "bin" / resourceBundleName).c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  for (const char* name : {"orvex-bundle-probe", "orvex-bundle-probe-shared"}) {
    ProbeRun run = runIn(root_ / "work", root_ / "bin" / name);
    EXPECT_EQ(run.output, "unable to find bundle named OrvexKit_OrvexCore\n") << name;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << name;
  }
}

}  // namespace
}  // namespace orvex
