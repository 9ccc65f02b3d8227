// The marked mutex: an exception that leaves a holder marks it for good; one caught inside does not.
#include "qor/base/marked_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qor {
namespace {

TEST(MarkedMutex, AnExceptionWhileHeldSetsTheMarkForGood) {
  MarkedMutex<int> mutex(1);
  { auto held = mutex.lock(); ASSERT_TRUE(held); **held = 2; }
  EXPECT_FALSE(mutex.broken());
  EXPECT_THROW(
      {
        auto held = mutex.lock();
        **held = 3;
        throw std::runtime_error("cut short");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.broken());
  EXPECT_FALSE(mutex.lock());
  EXPECT_FALSE(mutex.lock());  // never cleared, and the refusal released the lock
}

TEST(MarkedMutex, AnExceptionCaughtInsideTheHolderLeavesNoMark) {
  MarkedMutex<> mutex;
  {
    auto held = mutex.lock();
    try { throw std::runtime_error("handled"); } catch (const std::exception&) {}
  }
  EXPECT_TRUE(mutex.lock());
}

}  // namespace
}  // namespace qor
