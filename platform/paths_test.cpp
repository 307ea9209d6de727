/*
 * Checks the lookup order for both folders: an absolute XDG variable, then HOME, then the account
 * database. It also checks that empty or relative XDG values are ignored, that each folder reads
 * only its own variable, and that with everything unset both folders still come from the same
 * home.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/scoped_env.hpp"

namespace orvex::platform {
namespace {

using orvex::testing::ScopedEnv;

TEST(Paths, DataAndConfigFoldersFollowXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string data, config;
  };
  // The first case shows an XDG value with a space is used verbatim; since both variables get the
  // same value, data and config are expected to be equal.
  const Case cases[] = {
      {"/data/x y", "/home/u", "/data/x y", "/data/x y"},
      {std::nullopt, "/home/u", "/home/u/.local/share", "/home/u/.config"},
      {"", "/home/u", "/home/u/.local/share", "/home/u/.config"},
      // XDG paths must be absolute.
      {"relative/dir", "/home/u", "/home/u/.local/share", "/home/u/.config"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path(c.data));
    EXPECT_EQ(configDirectory(), std::filesystem::path(c.config));
  }
  {
    // Each folder follows its own variable only.
    ScopedEnv env;
    env.set("XDG_DATA_HOME", "/data");
    env.set("XDG_CONFIG_HOME", "/config");
    env.set("HOME", "/home/u");
    EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/data"));
    EXPECT_EQ(configDirectory(), std::filesystem::path("/config"));
  }
  // With all three variables unset, the home folder comes from the account database, which the
  // test cannot predict, so it checks only the shape of the result.
  ScopedEnv env;
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  auto data = applicationSupportDirectory();
  auto config = configDirectory();
  ASSERT_TRUE(data.has_value()) << "falls back to the account's home folder";
  ASSERT_TRUE(config.has_value()) << "falls back to the account's home folder";
  // The data folder's grandparent is the home folder, so config must be that same home plus
  // ".config", which ties both fallbacks to one account entry.
  EXPECT_EQ(*data, data->parent_path().parent_path() / ".local" / "share");
  EXPECT_EQ(*config, data->parent_path().parent_path() / ".config");
}

}  // namespace
}  // namespace orvex::platform
