#include "layout/docling.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "host/utf8.h"
#include "layout/long_work.h"

extern char** environ;

namespace quorvel::layout {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string trimmed(std::string s) {
  const char* ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Stops the script's whole process group: TERM, then KILL after the grace
// time if it has not ended; always reaps the child.
void stop_group(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(-pid, SIGTERM);
  const auto until = Clock::now() + grace;
  int status = 0;
  while (Clock::now() < until) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      ::kill(-pid, SIGKILL);  // anything it left behind in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> run_docling_layout(const std::string& pdf_path, const std::optional<std::string>& python,
                                       const DoclingOptions& options) {
  std::error_code ec;
  const fs::file_status pdf = fs::status(pdf_path, ec);
  if (ec || !fs::exists(pdf)) return err("PDF not found: " + pdf_path);

  fs::path cwd = options.working_dir;
  if (cwd.empty()) {
    cwd = fs::current_path(ec);
    if (ec) return err(ec.message());
  }
  const fs::path parent = cwd.has_parent_path() && cwd.parent_path() != cwd ? cwd.parent_path() : fs::path(".");
  const std::array<fs::path, 3> places = {cwd / kDoclingScript, cwd / "../scripts/docling_detect.py",
                                          parent / kDoclingScript};
  const fs::path* script = nullptr;
  for (const fs::path& p : places) {
    if (fs::exists(p, ec)) {
      script = &p;
      break;
    }
  }
  if (script == nullptr) {
    return err("Docling script not found near " + cwd.string() + ". Looked in [" + quoted(places[0]) + ", " +
               quoted(places[1]) + ", " + quoted(places[2]) + "]");
  }
  struct stat st {};
  if (::stat(script->c_str(), &st) == 0 && (st.st_mode & S_IWOTH)) {
    return err("Docling script " + script->string() + " is writable by other users; refusing to run it");
  }

  const std::string interpreter = python && !python->empty() ? *python : "python3";
  const std::string script_arg = script->string();

  Pipe out, errp;
  if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(errp.fds, O_CLOEXEC) != 0) return err(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errp.fds[1], 2);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a stop reaches its children too
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv = {const_cast<char*>(interpreter.c_str()), const_cast<char*>(script_arg.c_str()),
                             const_cast<char*>(pdf_path.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, interpreter.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return err("failed to spawn " + interpreter + ": " + std::strerror(spawned));
  out.close_end(1);
  errp.close_end(1);

  std::string stdout_text, stderr_text;
  const auto deadline = Clock::now() + options.deadline;
  std::string failure;
  char buf[65536];
  while (out.fds[0] >= 0 || errp.fds[0] >= 0) {
    if (stop_requested()) {
      failure = "Docling stopped: the application is quitting";
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      failure = "Docling timed out after " + std::to_string(options.deadline.count() / 1000) + " s";
      break;
    }
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {errp.fds[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
    if (n < 0 && errno != EINTR) {
      failure = std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        (i == 0 ? out : errp).close_end(0);
        continue;
      }
      std::string& into = i == 0 ? stdout_text : stderr_text;
      if (into.size() + static_cast<std::size_t>(r) > options.max_output) {
        failure = "Docling wrote more than " + std::to_string(options.max_output >> 20) + " MiB on its " +
                  (i == 0 ? "standard output" : "standard error");
        break;
      }
      into.append(buf, static_cast<std::size_t>(r));
    }
    if (!failure.empty()) break;
  }
  // Both outputs are closed (or we gave up); wait for the exit within the deadline.
  int status = 0;
  bool exited = false;
  while (failure.empty()) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      failure = std::strerror(errno);
      break;
    }
    if (stop_requested()) failure = "Docling stopped: the application is quitting";
    else if (Clock::now() >= deadline)
      failure = "Docling timed out after " + std::to_string(options.deadline.count() / 1000) + " s";
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    stop_group(pid, options.kill_grace);
    return err(failure);
  }
  ::kill(-pid, SIGKILL);  // nothing of the script outlives it
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return utf8_lossy(stdout_text);
  return err(trimmed(utf8_lossy(stderr_text)));
}

}  // namespace quorvel::layout
