// Against the real gnome-keyring of scripts/with-services; skipped outside it so that a test run never
// touches the user's own keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "qor/platform/libsecret_store.h"

namespace qor::platform {
namespace {

class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QOR_WITH_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/with-services";
    std::random_device rd;
    entry_ = {"network.qor.wallet.platform-test." + std::to_string(rd()) + std::to_string(rd()),
              "encrypted-keystore-v1.platform-test"};
  }
  void TearDown() override {
    if (store_) (void)store_->remove(entry_);
  }
  Entry entry_;
  std::unique_ptr<SecretStore> store_ = make_libsecret_store();
};

TEST_F(LibsecretStoreTest, KeepsExactBytesAndReplacesInPlace) {
  auto missing = store_->get(entry_);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  const Bytes binary = {0xff, 0x00, 0xc3, 0x28, '{', '}', 0x80};
  ASSERT_TRUE(store_->set(entry_, binary).ok());
  auto got = store_->get(entry_);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got.value().has_value());
  EXPECT_EQ(*got.value(), binary);

  const Bytes second = {'x'};
  ASSERT_TRUE(store_->set(entry_, second).ok());
  EXPECT_EQ(*store_->get(entry_).value(), second);

  ASSERT_TRUE(store_->remove(entry_).ok());
  EXPECT_FALSE(store_->get(entry_).value().has_value());
  EXPECT_TRUE(store_->remove(entry_).ok()) << "removing nothing is no failure";
}

TEST_F(LibsecretStoreTest, EntriesDifferingInOneNameAreSeparate) {
  Entry other = entry_;
  other.account += ".other";
  const Bytes a = {'a'};
  ASSERT_TRUE(store_->set(entry_, a).ok());
  EXPECT_FALSE(store_->get(other).value().has_value());
  ASSERT_TRUE(store_->remove(other).ok());
  EXPECT_EQ(*store_->get(entry_).value(), a);
}

}  // namespace
}  // namespace qor::platform
