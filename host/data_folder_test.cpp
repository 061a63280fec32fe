/*
 * Tests check_data_folder on folders arranged into specific states and compares its whole message,
 * with DIR replaced by the folder's path. Cases that need another user's files run only as root.
 * check_as() runs those checks in a forked child that has switched to uid 65534, and reads the
 * child's answer back through a pipe. A second test checks that two passes over a new folder leave
 * it empty.
 */
#include "host/data_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uid_t kOtherUser = 65534;

// The check's answer ("ok" or the refusal), run as `uid` in a child process
// when that is another user (the test runs as root then).
std::string check_as(const fs::path& dir, uid_t uid) {
  // Returns "ok" on success, so the same string comparison covers both usable and refused folders.
  auto describe = [&] {
    auto r = check_data_folder(dir);
    return r ? std::string("ok") : r.error();
  };
  if (uid == ::getuid()) return describe();
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group is set before the user, since once the uid changes the process can no longer
    // change its group.
    std::string text = (::setgid(uid) == 0 && ::setuid(uid) == 0) ? describe() : std::string("could not change user");
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which arrives when the child exits and its write end closes.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST(DataFolder, SaysWhyAFolderCannotBeUsed) {
  const bool root = ::getuid() == 0;
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  // Each case arranges the folder, states whether the check runs as uid 65534, and gives the
  // expected text.
  const struct {
    const char* what;
    std::function<void(const fs::path& dir)> arrange;
    bool as_other_user;
    std::string want;  // with DIR for the folder's path
  } cases[] = {
      {"a folder yet to be made", [](const fs::path&) {}, false, "ok"},
      {"a folder that is there", [](const fs::path& d) { fs::create_directories(d); }, false, "ok"},
      {"a file in the folder's place", [](const fs::path& d) { testing::write_text(d, "x"); }, false,
       "The data folder DIR is a file, not a folder."},
      {"a file in the place of its parent",
       [](const fs::path& d) {
         fs::remove_all(d.parent_path());
         testing::write_text(d.parent_path(), "x");
       },
       false, "The data folder DIR cannot be created: Not a directory."},
      {"a folder the user cannot write",
       [root](const fs::path& d) {
         // As root, permission bits do not stop writing, so the folder stays root-owned with 0755
         // and the check runs as the other user instead.
         fs::create_directories(d);
         ::chmod(d.c_str(), root ? 0755 : 0555);
       },
       root, "The data folder DIR cannot be written: Permission denied."},
      {"a lock left by another user",
       [](const fs::path& d) {
         // The lock is written by root and so owned by uid 0, while the folder is given to the
         // other user so that its write probe succeeds. That is why the expected text names user
         // id 0.
         fs::create_directories(d);
         testing::write_text(d / "instance.lock", "");
         ::chmod((d / "instance.lock").c_str(), 0600);
         if (::chown(d.c_str(), kOtherUser, kOtherUser) != 0) return;
       },
       true, "The data folder DIR holds the lock file instance.lock of another user (user id 0). Remove that file, or "
             "start the app as that user."},
      {"a lock the user cannot open",
       [root](const fs::path& d) {
         // The lock gets mode 0400, so opening it read-write fails. As root, both the folder and
         // the lock are given to the other user, so the owner matches and the generic message
         // applies.
         fs::create_directories(d);
         testing::write_text(d / "instance.lock", "");
         ::chmod((d / "instance.lock").c_str(), 0400);
         if (root && ::chown(d.c_str(), kOtherUser, kOtherUser) != 0) return;
         if (root && ::chown((d / "instance.lock").c_str(), kOtherUser, kOtherUser) != 0) return;
       },
       root, "The data folder DIR holds the lock file instance.lock, which cannot be opened: Permission denied."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root these cases cannot create files owned by another user, so they are skipped.
    if (c.as_other_user && !root) continue;  // another user's files need root to make
    const fs::path dir = tmp.path() / ("case" + std::to_string(n++)) / "data";
    fs::create_directories(dir.parent_path());
    ::chmod(dir.parent_path().c_str(), 0777);
    c.arrange(dir);
    std::string want = c.want;
    if (auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, dir.string());
    EXPECT_EQ(check_as(dir, c.as_other_user ? kOtherUser : ::getuid()), want);
    std::error_code ec;
    ::chmod(dir.c_str(), 0755);
  }
}

// The check leaves nothing behind in a usable folder.
TEST(DataFolder, LeavesAUsableFolderAsItWas) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  // The second run also passes, and the folder stays empty, so the write probe leaves no file
  // behind.
  ASSERT_TRUE(check_data_folder(dir));
  ASSERT_TRUE(check_data_folder(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace quorvel
