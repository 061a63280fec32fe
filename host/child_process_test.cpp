#include "host/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "host/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

bool alive(pid_t pid) {
  // A zombie still answers kill(0): look at its state.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 8000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::vector<pid_t> read_pids(const fs::path& p) {
  std::vector<pid_t> out;
  std::ifstream in(p);
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

// A host killed with KILL leaves no child behind, nor what the child started,
// even when they ignore TERM.
TEST(ChildProcess, NothingOutlivesAHostKilledOutright) {
  for (const char* trap : {"", "trap '' TERM; "}) {
    TempDir dir;
    const fs::path pids = dir.path() / "pids";
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      const std::string body = std::string(trap) + "sleep 60 & echo $$ $! > '" + pids.string() + ".tmp'; mv '" +
                               pids.string() + ".tmp' '" + pids.string() + "'; wait";
      auto child = spawn_child("/bin/sh", {"-c", body}, environment_with({}));
      if (!child) ::_exit(3);
      ::pause();
      ::_exit(0);
    }
    ASSERT_TRUE(eventually([&] { return read_pids(pids).size() == 2; })) << trap;
    const std::vector<pid_t> started = read_pids(pids);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    for (pid_t pid : started) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << trap << " pid " << pid;
  }
}

TEST(ChildProcess, WhatAChildLeavesBehindEndsWithIt) {
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  auto child = spawn_child("/bin/sh", {"-c", "sleep 60 & echo $! > '" + pids.string() + "'"}, environment_with({}));
  ASSERT_TRUE(child) << child.error();
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  int status = 0;
  ASSERT_EQ(wait_child(child->pid, &status, 0), child->pid);
  child_reaped(child->pid);
  const auto left = read_pids(pids);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(eventually([&] { return !alive(left[0]); }));
}

TEST(ChildProcess, StopAllEndsEveryChildNotYetReaped) {
  auto child = spawn_child("/bin/sh", {"-c", "trap '' TERM; while :; do sleep 1; done"}, environment_with({}));
  ASSERT_TRUE(child) << child.error();
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  EXPECT_EQ(children_not_reaped(), std::vector<pid_t>{child->pid});
  std::thread owner([pid = child->pid] {
    wait_child(pid, nullptr, 0);
    child_reaped(pid);
  });
  const auto start = std::chrono::steady_clock::now();
  stop_all_children(300ms);
  owner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(children_not_reaped().empty());
}

// What a child starts in a session of its own (a daemon's double fork, a
// setsid) is out of reach of its process group; its keeper inherits it and
// ends it too: when the host is killed outright, when the host stops its
// children at quit, and when the child itself ends.
TEST(ChildProcess, NothingAChildStartsInASessionOfItsOwnOutlivesIt) {
  enum class End { HostKilled, StopAll, ChildEnds };
  for (End end : {End::HostKilled, End::StopAll, End::ChildEnds}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir dir;
    const fs::path pids = dir.path() / "pids";
    // The escapee: setsid, then a fork whose parent ends, so it is an orphan
    // in a session and group of its own.
    const std::string escape = "setsid sh -c 'sleep 60 & echo $! > \"" + pids.string() + ".tmp\"; mv \"" +
                               pids.string() + ".tmp\" \"" + pids.string() + "\"' &";
    const fs::path go = dir.path() / "go";  // the child ends once this is there
    const std::string body = end == End::ChildEnds ? escape + " wait; while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done"
                                                   : "trap '' TERM; " + escape + " while :; do sleep 1; done";
    pid_t host = -1;
    std::optional<SpawnedChild> child;
    if (end == End::HostKilled) {
      host = ::fork();
      ASSERT_GE(host, 0);
      if (host == 0) {
        auto c = spawn_child("/bin/sh", {"-c", body}, environment_with({}));
        if (!c) ::_exit(3);
        ::pause();
        ::_exit(0);
      }
    } else {
      auto c = spawn_child("/bin/sh", {"-c", body}, environment_with({}));
      ASSERT_TRUE(c) << c.error();
      child = *c;
      ::close(child->stdout_fd);
      ::close(child->stderr_fd);
    }
    ASSERT_TRUE(eventually([&] { return read_pids(pids).size() == 1; }));
    const pid_t escapee = read_pids(pids).at(0);
    ASSERT_TRUE(alive(escapee));
    if (end == End::HostKilled) {
      ::kill(host, SIGKILL);
      ::waitpid(host, nullptr, 0);
    } else {
      std::thread owner([pid = child->pid] {
        wait_child(pid, nullptr, 0);
        child_reaped(pid);
      });
      if (end == End::StopAll) stop_all_children(300ms);
      if (end == End::ChildEnds) testing::write_text(go, "");
      owner.join();
    }
    EXPECT_TRUE(eventually([&] { return !alive(escapee); })) << "pid " << escapee;
    if (alive(escapee)) ::kill(escapee, SIGKILL);
  }
}

// The host reaps the keeper in the child's place, and learns how the child
// ended: its exit code or its signal.
TEST(ChildProcess, TheChildsOwnEndIsWhatTheHostReaps) {
  struct Case {
    const char* script;
    bool exited;
    int value;
  };
  for (const Case& c : {Case{"exit 7", true, 7}, Case{"exit 0", true, 0}, Case{"kill -USR1 $$", false, SIGUSR1}}) {
    SCOPED_TRACE(c.script);
    auto child = spawn_child("/bin/sh", {"-c", c.script}, environment_with({}));
    ASSERT_TRUE(child) << child.error();
    ::close(child->stdout_fd);
    ::close(child->stderr_fd);
    int status = 0;
    ASSERT_EQ(wait_child(child->pid, &status, 0), child->pid);
    child_reaped(child->pid);
    EXPECT_EQ(WIFEXITED(status), c.exited);
    EXPECT_EQ(c.exited ? WEXITSTATUS(status) : WTERMSIG(status), c.value);
  }
}

// The keeper is a program of its own, not a fork of the host: it shares no
// memory with the host's, however large the host has grown.
TEST(ChildProcess, TheKeeperHoldsNoCopyOfTheHost) {
  std::vector<char> big(256 << 20, 1);  // a host that has grown
  auto child = spawn_child("/bin/sh", {"-c", "sleep 30"}, environment_with({}));
  ASSERT_TRUE(child) << child.error();
  const pid_t keeper = keeper_of(child->pid);
  ASSERT_NE(keeper, child->pid);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(keeper) + "/exe").filename(), kKeeperProgram);
  // Its resident memory is that of a small program.
  std::ifstream status("/proc/" + std::to_string(keeper) + "/status");
  long rss_kib = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss_kib = std::stol(line.substr(6));
  }
  EXPECT_GT(rss_kib, 0);
  EXPECT_LT(rss_kib, 16 * 1024);
  ::kill(-child->pid, SIGKILL);
  wait_child(child->pid, nullptr, 0);
  child_reaped(child->pid);
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  EXPECT_EQ(big[12345], 1);
}

TEST(ChildProcess, AProgramThatCannotStartIsTheSystemsText) {
  auto missing = spawn_child("/no/such/program", {}, environment_with({}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_TRUE(children_not_reaped().empty());
}

TEST(ChildProcess, ExecutablesAreFoundOnlyInAbsoluteFoldersOfPath) {
  TempDir dir;
  const fs::path local = dir.path() / "quorvel-test-tool";
  testing::write_text(local, "#!/bin/sh\n");
  fs::permissions(local, fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  ::setenv("PATH", (".::" + dir.path().filename().string() + ":/bin").c_str(), 1);
  EXPECT_EQ(find_executable("sh"), fs::path("/bin/sh"));
  EXPECT_EQ(find_executable("quorvel-test-tool"), std::nullopt);  // only the working folder has one
  ::setenv("PATH", (dir.path().string() + ":/bin").c_str(), 1);
  EXPECT_EQ(find_executable("quorvel-test-tool"), local);
  EXPECT_EQ(find_executable("/given/as/path"), fs::path("/given/as/path"));
  ::setenv("PATH", saved.c_str(), 1);
  fs::current_path(before);
}

}  // namespace
}  // namespace quorvel
