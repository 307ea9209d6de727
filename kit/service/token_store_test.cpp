#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/service/keychain_token_store.hpp"
#include "kit/service/memory_token_store.hpp"
#include "platform/keychain.hpp"
#include "testing/secret_items.hpp"

namespace orvex {
namespace {

TEST(MemoryTokenStoreTest, ReadsWhatWasLastWritten) {
  MemoryTokenStore store;
  EXPECT_EQ(store.read(), std::nullopt);
  store.remove();
  store.write("t1");
  EXPECT_EQ(store.read(), "t1");
  store.write("t2");
  EXPECT_EQ(store.read(), "t2");
  store.remove();
  EXPECT_EQ(store.read(), std::nullopt);
  EXPECT_EQ(MemoryTokenStore("given").read(), "given");
}

TEST(KeychainErrorTest, EqualByStatus) {
  EXPECT_EQ(KeychainError(-25308), KeychainError(-25308));
  EXPECT_FALSE(KeychainError(-25308) == KeychainError(-25293));
}

// The keychain tests use the real Secret Service of the session bus; tools/test provides one with
// an unlocked keyring. Without it they fail in CI and are skipped elsewhere.
class KeychainTokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = platform::Keychain::secretService()->copyMatching(query());
    if (probe.status == platform::keychainSuccess ||
        probe.status == platform::keychainItemNotFound) {
      return;
    }
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") {
      FAIL() << "no usable keyring on the session bus (status " << probe.status << ")";
    }
    GTEST_SKIP() << "no usable keyring on the session bus (status " << probe.status << ")";
  }

  void TearDown() override { platform::Keychain::secretService()->deleteMatching(query()); }

  // Test programs run in parallel against one keyring, so each test has a service of its own.
  std::string service() const {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "dev.orvex.test." + std::to_string(::getpid()) + "." + test->name();
  }
  platform::KeychainQuery query() const { return {service(), "device-token", std::nullopt}; }
};

TEST_F(KeychainTokenStoreTest, EmptyKeychainReadsNothingAndDeletesFine) {
  KeychainTokenStore store(service());
  EXPECT_EQ(store.account, "device-token");
  EXPECT_EQ(store.read(), std::nullopt);
  EXPECT_NO_THROW(store.remove());
}

TEST_F(KeychainTokenStoreTest, OverwriteLeavesOneItemWithTheNewToken) {
  KeychainTokenStore store(service());
  store.write("first");
  store.write("second");
  EXPECT_EQ(store.read(), "second");
  // Counted by the Secret Service itself: the overwrite replaced the item, it did not add one.
  EXPECT_EQ(testing::countSecretItems(service(), "device-token"), 1);
  // A second store on the same attributes sees the same item.
  EXPECT_EQ(KeychainTokenStore(service()).read(), "second");
  // Removing one matching item leaves none behind.
  EXPECT_EQ(platform::Keychain::secretService()->deleteMatching(query()),
            platform::keychainSuccess);
  EXPECT_EQ(store.read(), std::nullopt);
  store.write("third");
  store.remove();
  EXPECT_EQ(store.read(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, EmptyTokenIsPresent) {
  KeychainTokenStore store(service());
  store.write("");
  EXPECT_EQ(store.read(), std::optional<std::string>(""));
}

TEST_F(KeychainTokenStoreTest, InvalidUTF8ReadsWithReplacementCharacters) {
  const Bytes data = {'a', 0xFF, 'b', 0xC3};
  ASSERT_EQ(platform::Keychain::secretService()->add(query(), data), platform::keychainSuccess);
  EXPECT_EQ(KeychainTokenStore(service()).read(), "a\uFFFDb\uFFFD");
}

TEST_F(KeychainTokenStoreTest, AccessGroupNarrowsTheItem) {
  KeychainTokenStore grouped(service(), "group.one");
  grouped.write("in-group");
  EXPECT_EQ(KeychainTokenStore(service(), "group.two").read(), std::nullopt);
  // Without a group the store sees items of any group, as the default group query does.
  EXPECT_EQ(KeychainTokenStore(service()).read(), "in-group");
}

TEST_F(KeychainTokenStoreTest, FailingAddLeavesNoToken) {
  struct FailingAdd : platform::Keychain {
    Lookup copyMatching(const platform::KeychainQuery& q) override {
      return secretService()->copyMatching(q);
    }
    std::int32_t deleteMatching(const platform::KeychainQuery& q) override {
      return secretService()->deleteMatching(q);
    }
    std::int32_t add(const platform::KeychainQuery&, std::span<const std::uint8_t>) override {
      return platform::keychainInteractionNotAllowed;
    }
  };
  KeychainTokenStore(service()).write("old");
  KeychainTokenStore failing(service(), std::nullopt, std::make_shared<FailingAdd>());
  try {
    failing.write("new");
    FAIL() << "the write succeeded";
  } catch (const KeychainError& error) {
    EXPECT_EQ(error.status(), platform::keychainInteractionNotAllowed);
  }
  EXPECT_EQ(KeychainTokenStore(service()).read(), std::nullopt);
}

}  // namespace
}  // namespace orvex
