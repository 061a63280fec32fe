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
#include <set>

extern char** environ;

namespace quorvel {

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

// The children spawned and not yet reaped by their owners.
struct Tracked {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<pid_t> pids;
};
Tracked& tracked() {
  static Tracked* t = new Tracked;  // never destroyed: owners may report after exit begins
  return *t;
}

// Everything below runs between fork and exec (or in the keeper): system
// calls only, no allocation, no locks.

void close_from(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether `pid` has ended, by its process descriptor when there is one.
bool ended(int pidfd, pid_t pid) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The keeper, in the child's process group: once the host has ended (however
// it ended) it stops the group, TERM and then KILL; once the child has ended
// it ends the rest of the group (the child's own children, and itself).
[[noreturn]] void run_keeper(pid_t host, pid_t child) {
  const int host_fd = open_pidfd(host);
  const bool host_gone_at_start = host_fd < 0 && errno == ESRCH;
  const int child_fd = open_pidfd(child);
  int keep[2] = {host_fd, child_fd};
  if (keep[0] > keep[1]) std::swap(keep[0], keep[1]);
  unsigned next = 0;
  for (int fd : keep) {
    if (fd < 0) continue;
    close_from(next, static_cast<unsigned>(fd) - 1);
    next = static_cast<unsigned>(fd) + 1;
  }
  close_from(next, ~0U);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);

  bool host_gone = host_gone_at_start;
  while (!host_gone && !ended(child_fd, child)) {
    if (host_fd >= 0 && child_fd >= 0) {
      pollfd p[2] = {{host_fd, POLLIN, 0}, {child_fd, POLLIN, 0}};
      if (::poll(p, 2, -1) > 0 && (p[0].revents & POLLIN)) host_gone = true;
    } else {
      const timespec step{0, 200 * 1000 * 1000};
      ::nanosleep(&step, nullptr);
      host_gone = ended(host_fd, host);
    }
  }
  if (host_gone) {
    ::kill(0, SIGTERM);
    for (int i = 0; i < 40 && !ended(child_fd, child); ++i) {
      const timespec step{0, 50 * 1000 * 1000};
      ::nanosleep(&step, nullptr);
    }
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

[[noreturn]] void fail_in_child(int status_fd, int error) {
  ssize_t ignored = ::write(status_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(pid_t host, const char* path, char* const* argv, char* const* envp, int out_fd,
                            int err_fd, int status_fd) {
  ::setpgid(0, 0);
  if (::getppid() != host) fail_in_child(status_fd, ESRCH);
  // The parent-death signal would follow the spawning thread, not the host;
  // the keeper watches the host process itself.
  const pid_t self = ::getpid();
  if (::_Fork() == 0) run_keeper(host, self);

  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) fail_in_child(status_fd, errno);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0)
    fail_in_child(status_fd, errno);
  if (null_fd > STDERR_FILENO) ::close(null_fd);

  // Default handling of every signal, whatever the host ignores or blocks.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(path, argv, envp);
  fail_in_child(status_fd, errno);
}

}  // namespace

Result<SpawnedChild> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
  Pipe out, err_pipe, status;
  if (!out.open() || !err_pipe.open() || !status.open()) return err(std::strerror(errno));

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t host = ::getpid();
  std::unique_lock<std::mutex> lock(tracked().mutex);  // a quit in between sees the child
  const pid_t pid = ::_Fork();
  if (pid < 0) return err(std::strerror(errno));
  if (pid == 0) run_child(host, path.c_str(), argv.data(), envp.data(), out.fds[1], err_pipe.fds[1], status.fds[1]);

  ::setpgid(pid, pid);  // as the child does; whichever comes first
  out.close_end(1);
  err_pipe.close_end(1);
  status.close_end(1);
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(status.fds[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    ::kill(-pid, SIGKILL);  // the keeper
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err(std::strerror(child_error));
  }
  tracked().pids.insert(pid);
  return SpawnedChild{pid, out.take_read(), err_pipe.take_read()};
}

void child_reaped(pid_t pid) {
  Tracked& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.pids.erase(pid)) t.changed.notify_all();
}

std::vector<pid_t> children_not_reaped() {
  Tracked& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  return {t.pids.begin(), t.pids.end()};
}

void stop_all_children(std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait) {
  Tracked& t = tracked();
  std::unique_lock<std::mutex> lock(t.mutex);
  if (t.pids.empty()) return;
  for (pid_t pid : t.pids) ::kill(-pid, SIGTERM);
  if (t.changed.wait_for(lock, grace, [&] { return t.pids.empty(); })) return;
  for (pid_t pid : t.pids) ::kill(-pid, SIGKILL);
  t.changed.wait_for(lock, kill_wait, [&] { return t.pids.empty(); });
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto runnable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* path_var = std::getenv("PATH");
  const std::string dirs = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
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
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot find the application's executable: " + ec.message());
  return exe.parent_path() / relative;
}

}  // namespace quorvel
