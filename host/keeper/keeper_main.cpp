// The keeper of one child process of the host: a small program of its own,
// so it holds no copy of the host's memory. The host starts it as
//   quorvel_keeper <host pid> <program> [args...]
// with the child's standard input, output and error as 0, 1 and 2, and a
// status pipe as 3, and it:
//  - starts the program in a process group of its own, with every signal at
//    its default, and tells the host its pid (or why it could not start);
//  - is the child's reaper of last resort (a child subreaper): whatever the
//    child starts and leaves behind, even in a session of its own, becomes
//    the keeper's;
//  - once the host has ended, however it ended, stops the child's group and
//    everything it inherited (TERM, then KILL 2 s later);
//  - once the child has ended, ends the rest: its group and every process
//    it inherited;
//  - then ends the way the child ended (its exit code, or its signal), which
//    is what the host reaps.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr int kStatusFd = 3;
// The messages on the status pipe: {kind, value}.
enum : int { kChildPid = 1, kExecError = 2, kKeeperError = 3 };

void send(int kind, int value) {
  const int m[2] = {kind, value};
  ssize_t ignored = ::write(kStatusFd, m, sizeof m);
  (void)ignored;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The parent of `pid` from /proc/<pid>/stat ("pid (name) state ppid ..."),
// or -1.
pid_t parent_of(const char* pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return -1;
  char line[1024];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return -1;
  const char* close = std::strrchr(line, ')');
  int ppid = -1;
  if (close == nullptr || std::sscanf(close + 1, " %*c %d", &ppid) != 1) return -1;
  return ppid;
}

// The processes whose parent this keeper is: from the kernel's list of its
// children, else by looking through every process.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(self));
  if (FILE* f = std::fopen(path, "re")) {
    for (int pid; std::fscanf(f, "%d", &pid) == 1;) out.push_back(pid);
    std::fclose(f);
    return out;
  }
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      if (parent_of(e->d_name) == self) out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(d);
  }
  return out;
}

struct Child {
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
};

// Reaps every process of this keeper's that has ended, without waiting.
void reap_ended(Child& child) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r <= 0) return;
    if (r == child.pid) {
      child.status = status;
      child.ended = true;
    }
  }
}

// Sends `sig` to the child's group and to every process this keeper has.
void signal_all(const Child& child, int sig) {
  ::kill(-child.pid, sig);
  for (const pid_t p : own_children()) ::kill(p, sig);
}

// Ends the child's group and everything this keeper inherited, until it has
// no process left; a process whose parent is ended here becomes the keeper's
// in turn, and is ended too.
void end_everything(Child& child) {
  for (;;) {
    signal_all(child, SIGKILL);
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;  // no process left
    }
    if (r == child.pid) {
      child.status = status;
      child.ended = true;
    }
  }
}

[[noreturn]] void end_as(const Child& child) {
  if (child.ended && WIFEXITED(child.status)) ::_exit(WEXITSTATUS(child.status));
  const int sig = child.ended && WIFSIGNALED(child.status) ? WTERMSIG(child.status) : SIGKILL;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void default_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <host pid> <program> [args...]\n", argv[0]);
    return 2;
  }
  const pid_t host = static_cast<pid_t>(std::atoi(argv[1]));
  default_signals();
  // Only the host's end or the child's stops the keeper.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);

  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    send(kKeeperError, errno);
    return 127;
  }
  const int host_fd = open_pidfd(host);
  if (::getppid() != host) {
    send(kKeeperError, ESRCH);  // the host is gone already
    return 127;
  }

  Child child;
  child.pid = ::fork();
  if (child.pid < 0) {
    send(kKeeperError, errno);
    return 127;
  }
  if (child.pid == 0) {
    ::setpgid(0, 0);
    ::fcntl(kStatusFd, F_SETFD, FD_CLOEXEC);
    default_signals();
    ::execve(argv[2], argv + 2, environ);
    send(kExecError, errno);
    ::_exit(127);
  }
  ::setpgid(child.pid, child.pid);  // as the child does; whichever comes first
  send(kChildPid, child.pid);
  ::close(kStatusFd);
  // The child's outputs end when the child and what it started close them,
  // not when the keeper does.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
  }

  const int child_fd = open_pidfd(child.pid);
  bool host_gone = false;
  while (!child.ended && !host_gone) {
    // A descriptor that could not be had is left out (negative), and the
    // look every second stands in for it.
    pollfd p[2] = {{host_fd, POLLIN, 0}, {child_fd, POLLIN, 0}};
    // What the child leaves behind while it runs is reaped now and then.
    const int ready = ::poll(p, 2, 1000);
    if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) host_gone = true;
    if (::getppid() != host) host_gone = true;
    reap_ended(child);
  }
  if (host_gone && !child.ended) {
    signal_all(child, SIGTERM);
    for (int i = 0; i < 40 && !child.ended; ++i) {
      pollfd p{child_fd, POLLIN, 0};
      ::poll(&p, 1, 50);
      reap_ended(child);
    }
  }
  end_everything(child);
  end_as(child);
}
