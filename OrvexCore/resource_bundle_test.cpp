#include "OrvexCore/resource_bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Runs `program` (with one argument, if given) with `folder` as its working directory.
ProbeRun runIn(const fs::path& folder, const fs::path& program, const std::string& argument = {}) {
  testing::ChildProcess child(
      {"/bin/sh", "-c",
       argument.empty() ? "cd \"$0\" && exec \"$1\" 2>&1" : "cd \"$0\" && exec \"$1\" \"$2\" 2>&1",
       folder.string(), program.string(), argument});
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

TEST_F(BundleLookup, EndsTheProcessNamingTheFoldersItLookedIn) {
  makeBundle(root_ / "work");
  // A file of that name is not a resource folder.
  std::FILE* file = std::fopen((root_ / "bin" / resourceBundleName).c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  const std::string first = "unable to find bundle named OrvexKit_OrvexCore\n";
  const std::string lookedIn = "looked for OrvexKit_OrvexCore.bundle in:\n";
  auto line = [](const fs::path& folder) { return "  " + folder.string() + "\n"; };
  const std::string data = line(root_ / "share" / "orvex");
  const std::string lib = line(root_ / "lib");
  const std::string bin = line(root_ / "bin");
  struct Case {
    const char* program;
    bool dataFolder;  // whether share/orvex exists
    std::string output;
  };
  const Case cases[] = {
      // With the kit linked in, the program's folder is also the kit's: named once.
      {"orvex-bundle-probe", true, first + lookedIn + data + bin},
      {"orvex-bundle-probe-shared", true, first + lookedIn + data + lib + bin},
      // A folder that does not exist is named too: it is where an installation would put it.
      {"orvex-bundle-probe-shared", false, first + lookedIn + data + lib + bin},
  };
  for (const auto& c : cases) {
    if (!c.dataFolder) fs::remove_all(root_ / "share");
    ProbeRun run = runIn(root_ / "work", root_ / "bin" / c.program);
    EXPECT_EQ(run.output, c.output) << c.program;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << c.program;
  }
}

// The two scripts as the kit reads them from the resource folder it finds: as UTF-8 text only,
// and through symbolic links, as a distribution installs data files.
TEST_F(BundleLookup, ReadsTheScriptsAsUTF8TextThroughLinks) {
  const fs::path scripts = root_ / "share" / "orvex" / resourceBundleName / "Scripts";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string bundleScript =
      "// é\nfunction orvexBuildBundle() { return '{\"bundle\":[\"é\"]}'; }\n";
  const std::string pageScript = "// page é";
  const std::string builds = "bundler yes\nbuild [\"é\"]\n";
  enum class Form { file, link, linkToMissing, linkToPipe };
  struct Case {
    const char* what;
    std::string bundle;  // the bundle script's bytes
    Form bundleForm;
    std::string page;  // the page script's bytes
    Form pageForm;
    std::string output;
  };
  const Case cases[] = {
      {"plain files", bundleScript, Form::file, pageScript, Form::file,
       builds + "page " + pageScript + "\n"},
      {"links to files elsewhere", bundleScript, Form::link, pageScript, Form::link,
       builds + "page " + pageScript + "\n"},
      // Only the texts handed to a build are repaired; a script that is not UTF-8 is unreadable.
      {"bundle script not UTF-8", "// \xff\n" + bundleScript, Form::file, pageScript, Form::file,
       "bundler no\nbuild none\npage " + pageScript + "\n"},
      {"page script not UTF-8", bundleScript, Form::file, "// \xe2\x82 cut", Form::link,
       builds + "page none\n"},
      {"UTF-16 surrogate in UTF-8 form", "// \xed\xa0\x80\n" + bundleScript, Form::link, pageScript,
       Form::file, "bundler no\nbuild none\npage " + pageScript + "\n"},
      // A global that is there but no function: a bundler whose builds give none.
      {"orvexBuildBundle is null", "var orvexBuildBundle = null;", Form::link, pageScript,
       Form::file, "bundler yes\nbuild none\npage " + pageScript + "\n"},
      // A link to nothing, or to a named pipe that nobody writes, is no script and never waits.
      {"links to nothing and to a pipe", bundleScript, Form::linkToMissing, pageScript,
       Form::linkToPipe, "bundler no\nbuild none\npage none\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(scripts);
    fs::remove_all(elsewhere);
    fs::create_directories(scripts);
    fs::create_directories(elsewhere);
    auto place = [&](const char* name, const std::string& bytes, Form form) {
      const fs::path target = form == Form::file ? scripts / name : elsewhere / name;
      if (form == Form::linkToPipe) {
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      } else if (form != Form::linkToMissing) {
        std::FILE* out = std::fopen(target.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
      }
      if (form != Form::file) fs::create_symlink(target, scripts / name);
    };
    place("orvex-bundle.js", c.bundle, c.bundleForm);
    place("orvex-page.js", c.page, c.pageForm);
    ProbeRun run = runIn(root_ / "work", root_ / "bin" / "orvex-bundle-probe", "scripts");
    EXPECT_EQ(run.output, c.output) << c.what;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.what;
  }
}

}  // namespace
}  // namespace orvex
