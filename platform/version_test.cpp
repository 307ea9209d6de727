/*
 * Checks shortVersion against the build's definitions: the named short version when one is set,
 * otherwise the project version.
 */
#include "platform/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

TEST(Version, ShortVersionIsTheProjectsUnlessTheBuildNamesOne) {
  const std::string named = ORVEX_SHORT_VERSION;
  EXPECT_EQ(platform::shortVersion(), named.empty() ? ORVEX_PROJECT_VERSION : named);
}

}  // namespace
}  // namespace orvex
