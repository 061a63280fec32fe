#include "host/instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/test_support.h"

namespace {
namespace fs = std::filesystem;
using quorvel::InstanceClaim;
using quorvel::testing::TempDir;
using namespace std::chrono_literals;

TEST(InstanceClaim, ASecondLaunchOnTheSameDataFolderHandsOverAndTheFirstIsAsked) {
  TempDir dir;
  auto first = InstanceClaim::claim(dir.path() / "data");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->role(), InstanceClaim::Role::Primary);
  std::atomic<int> asked{0};
  first->serve([&] {
    ++asked;
    return true;
  });

  for (int i = 1; i <= 2; ++i) {
    auto again = InstanceClaim::claim(dir.path() / "data");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->role(), InstanceClaim::Role::Handed);
    EXPECT_EQ(asked.load(), i);
  }
}

TEST(InstanceClaim, OtherDataFoldersNeverMeet) {
  TempDir dir;
  auto a = InstanceClaim::claim(dir.path() / "a");
  auto b = InstanceClaim::claim(dir.path() / "b");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->role(), InstanceClaim::Role::Primary);
  EXPECT_EQ(b->role(), InstanceClaim::Role::Primary);
}

TEST(InstanceClaim, AfterReleaseTheNextLaunchIsTheApp) {
  TempDir dir;
  auto first = InstanceClaim::claim(dir.path());
  ASSERT_TRUE(first.ok());
  first->serve([] { return true; });
  first->release();
  auto next = InstanceClaim::claim(dir.path(), 0ms);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->role(), InstanceClaim::Role::Primary);
}

TEST(InstanceClaim, AHolderThatIsQuittingSendsTheLaunchBackUntilItsLockIsFree) {
  TempDir dir;
  auto first = InstanceClaim::claim(dir.path());
  ASSERT_TRUE(first.ok());
  std::atomic<int> asked{0};
  first->serve([&] { return ++asked < 0; });  // always busy
  std::thread quitting([&] {
    while (asked.load() < 2) std::this_thread::sleep_for(10ms);
    first->release();
  });
  auto next = InstanceClaim::claim(dir.path());
  quitting.join();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->role(), InstanceClaim::Role::Primary);
  EXPECT_GE(asked.load(), 2);
}

TEST(InstanceClaim, AHolderThatNeverAnswersEndsTheLaunchWithAnErrorNotASecondApp) {
  TempDir dir;
  auto first = InstanceClaim::claim(dir.path());
  ASSERT_TRUE(first.ok());  // holds the lock but does not serve
  auto second = InstanceClaim::claim(dir.path(), 200ms);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("already running"), std::string::npos) << second.error();
}

TEST(InstanceClaim, ADataFolderTooDeepForASocketAddressUsesANameInTheRuntimeFolder) {
  const fs::path deep = fs::path("/tmp") / std::string(120, 'x');
  const fs::path s = InstanceClaim::socket_path(deep);
  EXPECT_LT(s.native().size(), 108u);
  EXPECT_NE(s, InstanceClaim::socket_path(fs::path("/tmp") / std::string(121, 'x')));
  EXPECT_EQ(InstanceClaim::socket_path("/tmp/d"), fs::path("/tmp/d/instance.sock"));
}

}  // namespace
