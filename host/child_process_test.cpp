#include "host/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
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
    ::waitpid(pid, nullptr, 0);
    child_reaped(pid);
  });
  const auto start = std::chrono::steady_clock::now();
  stop_all_children(300ms);
  owner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(children_not_reaped().empty());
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
