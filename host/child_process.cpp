/*
 * Starts child programs under a separate keeper program and tracks each one until its owner reaps
 * it. spawn_child builds every string before forking, then forks while it holds the tracking lock.
 * The forked side moves descriptors into place and execs the keeper, and the parent reads
 * fixed-size messages on a status pipe that give the child's pid or an errno. The map from child
 * pid to keeper pid is shared by the later calls: waits and process descriptors go to the keeper,
 * and child_reaped removes an entry and wakes stop_all_children.
 */
#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>

extern char** environ;

namespace quorvel {

// Overrides win: every inherited entry with an overridden name is dropped, then the overrides are
// appended in name order. With PATH=/bin and HOME=/h inherited and {PATH: /x} given, the result is
// HOME=/h, PATH=/x.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    const std::string name = eq == std::string::npos ? entry : entry.substr(0, eq);
    if (!overrides.count(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Both ends are close-on-exec; only the copies that dup2 places at 0..3 in the keeper lose the
  // flag and survive execve.
  bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
  int take_read() {
    int fd = fds[0];
    fds[0] = -1;
    return fd;
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// The children spawned and not yet reaped by their owners, each with its
// keeper (the process the host reaps for it).
struct Tracked {
  std::mutex mutex;
  std::condition_variable changed;
  // Maps each child's pid to its keeper's pid; changed is notified when an entry is removed.
  std::map<pid_t, pid_t> keepers;
};
Tracked& tracked() {
  static Tracked* t = new Tracked;  // never destroyed: owners may report after exit begins
  return *t;
}

// The keeper program, beside this process's executable.
Result<std::filesystem::path> keeper_program() {
  auto path = beside_own_executable(kKeeperProgram);
  if (!path) return err(path.error());
  // Checked before forking, so a missing or unrunnable keeper is reported with its path rather
  // than as a bare exec error.
  if (::access(path->c_str(), X_OK) != 0) {
    return err("the child keeper " + path->string() + " cannot be run: " + std::strerror(errno));
  }
  return path;
}

// The messages the keeper and the child send on the status pipe.
enum : int { kChildPid = 1, kExecError = 2, kKeeperError = 3 };

// Everything below runs between fork and exec: system calls only, no
// allocation, no locks.

void close_from(unsigned first) {
  // close_range closes every descriptor from first upward in one call; if it fails, they are
  // closed one by one up to a fixed bound.
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
  for (unsigned fd = first; fd < 65536; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void fail_before_keeper(int status_fd, int error) {
  const int m[2] = {kKeeperError, error};
  ssize_t ignored = ::write(status_fd, m, sizeof m);
  (void)ignored;
  ::_exit(127);
}

// Puts the child's standard input (/dev/null), output and error and the
// status pipe at 0, 1, 2 and 3, closes everything else, and runs the keeper.
[[noreturn]] void run_keeper(const char* keeper, char* const* argv, char* const* envp, int out_fd, int err_fd,
                             int status_fd) {
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) fail_before_keeper(status_fd, errno);
  // Out of the way of 0..3 first, so no dup2 below overwrites one still needed.
  int fds[4] = {null_fd, out_fd, err_fd, status_fd};
  for (int& fd : fds) {
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (fd < 0) fail_before_keeper(status_fd, errno);
  }
  for (int i = 0; i < 4; ++i)
    if (::dup2(fds[i], i) < 0) fail_before_keeper(fds[3], errno);
  close_from(4);
  ::execve(keeper, argv, envp);
  fail_before_keeper(3, errno);
}

}  // namespace

Result<SpawnedChild> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
  auto keeper = keeper_program();
  if (!keeper) return err(keeper.error());
  Pipe out, err_pipe, status;
  if (!out.open() || !err_pipe.open() || !status.open()) return err(std::strerror(errno));

  const pid_t host = ::getpid();
  const std::string keeper_path = keeper->string();
  const std::string host_text = std::to_string(host);
  const std::string path = program.string();
  // Everything is built before the fork because the forked side may not allocate. argv is the
  // keeper's path, the host's pid, the program's path, then args.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(keeper_path.c_str()));
  argv.push_back(const_cast<char*>(host_text.c_str()));
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  std::unique_lock<std::mutex> lock(tracked().mutex);  // a quit in between sees the child
  // _Fork runs no atfork handlers, which keeps the forked side to system calls only.
  const pid_t keeper_pid = ::_Fork();
  if (keeper_pid < 0) return err(std::strerror(errno));
  if (keeper_pid == 0) {
    run_keeper(keeper_path.c_str(), argv.data(), envp.data(), out.fds[1], err_pipe.fds[1], status.fds[1]);
  }
  // The parent's write ends are closed so that the read below sees end-of-file once the keeper and
  // the child have closed theirs.
  out.close_end(1);
  err_pipe.close_end(1);
  status.close_end(1);

  // The child's pid from the keeper, then nothing (the program runs) or why
  // it could not start.
  pid_t child = -1;
  int failure = 0;
  for (;;) {
    int m[2];
    ssize_t n;
    do {
      n = ::read(status.fds[0], m, sizeof m);
    } while (n < 0 && errno == EINTR);
    // A short read or end-of-file ends the loop, and only the first failure is kept. A pid message
    // followed by an exec error leaves both child and failure set, so the child's group is killed,
    // the keeper is reaped, and the errno's text is returned.
    if (n != static_cast<ssize_t>(sizeof m)) break;
    if (m[0] == kChildPid) child = m[1];
    else if (failure == 0) failure = m[1];
  }
  if (failure != 0 || child <= 0) {
    if (child > 0) ::kill(-child, SIGKILL);
    // Reaps the keeper so that it is not left a zombie, retrying when the wait is interrupted.
    while (::waitpid(keeper_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err(failure != 0 ? std::strerror(failure) : "the child keeper ended before it started the program");
  }
  tracked().keepers.emplace(child, keeper_pid);
  return SpawnedChild{child, out.take_read(), err_pipe.take_read()};
}

pid_t keeper_of(pid_t pid) {
  Tracked& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.keepers.find(pid);
  // An untracked pid answers itself, so a wait on it goes to that process directly.
  return it == t.keepers.end() ? pid : it->second;
}

pid_t wait_child(pid_t pid, int* status, int options) {
  const pid_t r = ::waitpid(keeper_of(pid), status, options);
  // Maps the keeper's pid back to the child's, so callers compare the answer against the pid they
  // passed in.
  return r > 0 ? pid : r;
}

int child_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, keeper_of(pid), 0)); }

void child_reaped(pid_t pid) {
  Tracked& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.keepers.erase(pid)) t.changed.notify_all();
}

std::vector<pid_t> children_not_reaped() {
  Tracked& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::vector<pid_t> out;
  for (const auto& [pid, keeper] : t.keepers) out.push_back(pid);
  return out;
}

void stop_all_children(std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait) {
  Tracked& t = tracked();
  std::unique_lock<std::mutex> lock(t.mutex);
  if (t.keepers.empty()) return;
  for (const auto& [pid, keeper] : t.keepers) ::kill(-pid, SIGTERM);
  // wait_for releases the lock while it waits so that owners can call child_reaped. It returns as
  // soon as the map is empty; with a 300 ms grace and every owner reaping within 100 ms, it
  // returns after about 100 ms.
  if (t.changed.wait_for(lock, grace, [&] { return t.keepers.empty(); })) return;
  for (const auto& [pid, keeper] : t.keepers) ::kill(-pid, SIGKILL);
  t.changed.wait_for(lock, kill_wait, [&] { return t.keepers.empty(); });
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto runnable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  // A name holding '/' is returned as given, without the runnable check.
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* path_var = std::getenv("PATH");
  const std::string dirs = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The <= bound and the clamp to size let the last entry, even an empty trailing one, be visited.
  // "/a::b" yields "/a", "" and "b", and the last two are skipped.
  while (start <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::filesystem::path> beside_own_executable(const std::filesystem::path& relative) {
  std::error_code ec;
  // Resolves the executable through the /proc/self/exe link; the joined path is not checked to
  // exist.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot find the application's executable: " + ec.message());
  return exe.parent_path() / relative;
}

}  // namespace quorvel
