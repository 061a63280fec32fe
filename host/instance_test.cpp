#include "host/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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

// However deep the data folder, the socket lies beside the lock in it, never
// in a folder other users can write (such as /tmp), and a later launch still
// reaches the app.
TEST(InstanceClaim, ADataFolderTooDeepForASocketAddressKeepsTheSocketBesideTheLock) {
  TempDir dir;
  const fs::path deep = dir.path() / std::string(100, 'x') / std::string(100, 'y') / "data";
  EXPECT_EQ(InstanceClaim::socket_path(deep), deep / "instance.sock");
  EXPECT_EQ(InstanceClaim::socket_path("/tmp/d"), fs::path("/tmp/d/instance.sock"));
  auto first = InstanceClaim::claim(deep);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->role(), InstanceClaim::Role::Primary);
  std::atomic<int> asked{0};
  first->serve([&] { return ++asked > 0; });
  EXPECT_TRUE(fs::is_socket(deep / "instance.sock"));
  auto again = InstanceClaim::claim(deep, 2s);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->role(), InstanceClaim::Role::Handed);
  EXPECT_EQ(asked.load(), 1);
}

// A listener of another user in the socket's place is never handed the
// launch: the launch waits for the real app and then fails, rather than
// ending as if a stranger had taken its request.
TEST(InstanceClaim, AListenerOfAnotherUserIsNotHandedTheLaunch) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to run a listener as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  auto first = InstanceClaim::claim(dir.path());
  ASSERT_TRUE(first.ok());  // holds the lock; the stranger takes the socket's place
  const fs::path sock = InstanceClaim::socket_path(dir.path());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::unlink(sock.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ::umask(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      char buf[64];
      (void)!::read(c, buf, sizeof buf);
      (void)!::write(c, "ok\n", 3);
      ::close(c);
    }
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto second = InstanceClaim::claim(dir.path(), 300ms);
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("already running"), std::string::npos) << second.error();
}

// A link planted at the lock's name is not followed: nothing is created or
// locked at its target.
TEST(InstanceClaim, ALinkInTheLocksPlaceIsNotFollowed) {
  TempDir dir;
  fs::create_directories(dir.path() / "data");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "data" / "instance.lock");
  auto claim = InstanceClaim::claim(dir.path() / "data", 0ms);
  ASSERT_FALSE(claim.ok());
  EXPECT_NE(claim.error().find("cannot open " + (dir.path() / "data" / "instance.lock").string()), std::string::npos)
      << claim.error();
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

// While the app stops what it started it keeps the lock but no longer
// answers: a launch meanwhile waits, and becomes the app once the lock is
// given up.
TEST(InstanceClaim, ALaunchWhileTheAppStopsItsChildrenWaitsForTheLock) {
  TempDir dir;
  auto first = InstanceClaim::claim(dir.path());
  ASSERT_TRUE(first.ok());
  std::atomic<int> asked{0};
  first->serve([&] { return ++asked > 0; });
  first->stop_answering();
  EXPECT_FALSE(fs::exists(InstanceClaim::socket_path(dir.path())));
  auto early = InstanceClaim::claim(dir.path(), 200ms);
  EXPECT_FALSE(early.ok());
  std::thread quitting([&] {
    std::this_thread::sleep_for(300ms);
    first->release();
  });
  auto next = InstanceClaim::claim(dir.path());
  quitting.join();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->role(), InstanceClaim::Role::Primary);
  EXPECT_EQ(asked.load(), 0);
}

}  // namespace
