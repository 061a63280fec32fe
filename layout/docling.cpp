/*
 * Runs an external Python layout script on a PDF and returns what it prints. The script comes from
 * a list of places, either set from outside or derived from the executable's location. Before it
 * runs, its owner and write permissions are checked along its whole folder chain, and the
 * interpreter must carry a Python name. run_docling_layout then polls the child's outputs and its
 * exit under an output cap, a deadline and the application's stop request. It ends the child's
 * whole process group however the run finishes.
 */
#include "layout/docling.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/child_process.h"
#include "host/utf8.h"
#include "layout/long_work.h"

namespace quorvel::layout {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Quotes a path for error messages and puts a backslash before each embedded quote or backslash.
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

// Owns one descriptor and closes it on reset or destruction; -1 marks none, so a second reset does
// nothing.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Root and the running user are the only owners accepted for the script and each of its folders.
bool trusted_owner(uid_t uid) { return uid == ::getuid() || uid == 0; }

// Ends the script's process group: TERM, then KILL after the grace time if
// the interpreter has not ended; always reaps it.
void stop_group(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(-pid, SIGTERM);
  const auto until = Clock::now() + grace;
  int status = 0;
  while (Clock::now() < until) {
    const pid_t r = wait_child(pid, &status, WNOHANG);
    // The child was reaped, or waiting failed for a reason other than EINTR; either way the grace
    // wait stops early.
    if (r == pid || (r < 0 && errno != EINTR)) {
      ::kill(-pid, SIGKILL);  // anything it left behind in its group
      child_reaped(pid);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  // Once the grace time has passed, the group is killed outright and the wait blocks, retrying
  // only on EINTR.
  while (wait_child(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_reaped(pid);
}

}  // namespace

namespace {
std::mutex g_places_mutex;
// Places set by set_docling_script_places; while this is empty, docling_script_places derives
// them.
std::vector<fs::path> g_places;
}  // namespace

void set_docling_script_places(std::vector<fs::path> places) {
  std::lock_guard<std::mutex> lock(g_places_mutex);
  g_places = std::move(places);
}

std::vector<fs::path> docling_script_places() {
  {
    std::lock_guard<std::mutex> lock(g_places_mutex);
    if (!g_places.empty()) return g_places;
  }
  std::vector<fs::path> out;
  if (auto beside = beside_own_executable(kDoclingScript)) {
    out.push_back(*beside);
    // Three parent_path steps climb from the script beside the executable to a prefix:
    // /usr/lib/quorvel/<script> gives /usr/share/quorvel/<script>.
    out.push_back(beside->parent_path().parent_path().parent_path() / "share" / "quorvel" / kDoclingScript);
  }
  return out;
}

std::optional<std::string> docling_script_refusal(const fs::path& script) {
  std::error_code ec;
  // The checks run on the resolved file, so a link is judged by the file it leads to.
  const fs::path real = fs::canonical(script, ec);
  if (ec) return "Docling script " + script.string() + " cannot be read: " + ec.message();
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "Docling script " + real.string() + " is not a regular file; refusing to run it";
  if (!trusted_owner(st.st_uid))
    return "Docling script " + real.string() + " belongs to another user; refusing to run it";
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return "Docling script " + real.string() + " is writable by other users; refusing to run it";
  for (fs::path dir = real.parent_path();; dir = dir.parent_path()) {
    struct stat d {};
    if (::stat(dir.c_str(), &d) != 0) return "Docling script folder " + dir.string() + " cannot be read";
    // A folder that others can write is still accepted when its sticky bit is set, because then
    // they cannot remove or rename entries they do not own.
    const bool others_write = (d.st_mode & (S_IWGRP | S_IWOTH)) && !(d.st_mode & S_ISVTX);
    if (!trusted_owner(d.st_uid) || others_write)
      return "Docling script " + real.string() + " lies in " + dir.string() +
             ", which other users can change; refusing to run it";
    // Stops only after the root has been checked, so every ancestor is vetted.
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  return std::nullopt;
}

namespace {

// Files under /proc and /sys report themselves as regular files of no size.
bool on_pseudo_file_system(const std::string& path) {
  struct statfs fs_info{};
  if (::statfs(path.c_str(), &fs_info) != 0) return false;
  return fs_info.f_type == PROC_SUPER_MAGIC || fs_info.f_type == SYSFS_MAGIC;
}

}  // namespace

bool is_python_name(std::string_view name) {
  constexpr std::string_view kStem = "python";
  if (!name.starts_with(kStem)) return false;
  name.remove_prefix(kStem.size());
  if (name.empty()) return true;
  // A version: digits, then optionally ".digits" parts ("3", "3.11").
  bool digit_before = false;
  for (const char c : name) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  // A trailing dot fails, and so does a dot with no digit before it: python3 and python3.11 pass,
  // while python3. and python.3 do not.
  return digit_before;
}

Result<fs::path> docling_interpreter(const std::string& setting) {
  const std::string refused = "The Docling interpreter must be a Python interpreter (python, python3, python3.11…) "
                              "given as an absolute path or a name found on PATH; refusing to run " +
                              quoted(fs::path(setting));
  fs::path program;
  // A bare name must itself be a Python name and is looked up on PATH; a setting with a slash must
  // be absolute.
  if (setting.find('/') == std::string::npos) {
    if (!is_python_name(setting)) return err(refused);
    auto found = find_executable(setting);
    if (!found) return err("failed to spawn " + setting + ": " + std::strerror(ENOENT));
    program = *found;
  } else {
    program = setting;
    if (!program.is_absolute() || !is_python_name(program.filename().string())) return err(refused);
  }
  // The file it finally names must be one too: a link called python3 that
  // leads to another program is refused.
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return err("failed to spawn " + setting + ": " + ec.message());
  if (!is_python_name(real.filename().string())) {
    return err(refused + " (it is " + quoted(real) + ")");
  }
  // The path as given or as found on PATH is returned, not the resolved one; the resolution only
  // vets the final file name.
  return program;
}

Result<std::string> run_docling_layout(const std::string& pdf_path, const std::optional<std::string>& python,
                                       const DoclingOptions& options) {
  std::error_code ec;
  const fs::file_status pdf = fs::status(pdf_path, ec);
  // A failed status call and a missing file give the same message.
  if (ec || !fs::exists(pdf)) return err("PDF not found: " + pdf_path);
  // A device, a pipe or a pseudo-file would be read without end, or read
  // what it should not.
  if (!fs::is_regular_file(pdf) || on_pseudo_file_system(pdf_path)) return err("PDF is not a regular file: " + pdf_path);

  // The options' own places win over the shared ones, and the first place that exists is used
  // without checking the later ones.
  const std::vector<fs::path> places = options.script_places.empty() ? docling_script_places() : options.script_places;
  const fs::path* script = nullptr;
  for (const fs::path& p : places) {
    if (fs::exists(p, ec)) {
      script = &p;
      break;
    }
  }
  if (script == nullptr) {
    std::string looked;
    for (const fs::path& p : places) looked += (looked.empty() ? "" : ", ") + quoted(p);
    const std::string near = places.empty() ? std::string("the application") : places.front().parent_path().parent_path().string();
    return err("Docling script not found near " + near + ". Looked in [" + looked + "]");
  }
  if (auto refusal = docling_script_refusal(*script)) return err(*refusal);
  // The interpreter gets the script as a path the host resolved.
  const fs::path script_path = fs::canonical(*script, ec);
  if (ec) return err("Docling script " + script->string() + " cannot be read: " + ec.message());

  // An unset or empty setting falls back to python3, which still goes through the interpreter
  // checks.
  const std::string interpreter = python && !python->empty() ? *python : "python3";
  const auto program = docling_interpreter(interpreter);
  if (!program) return err(program.error());

  auto spawned = spawn_child(*program, {script_path.string(), pdf_path}, environment_with({}));
  if (!spawned) return err("failed to spawn " + interpreter + ": " + spawned.error());
  const pid_t pid = spawned->pid;
  Fd out{spawned->stdout_fd}, errp{spawned->stderr_fd};
  // A process descriptor becomes readable when the child exits, so poll wakes on the exit as well
  // as on output.
  Fd pidfd{child_pidfd(pid)};
  // Non-blocking outputs let drain stop at EAGAIN instead of stalling the loop while the child
  // still runs.
  for (int fd : {out.fd, errp.fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::string stdout_text, stderr_text;
  const auto deadline = Clock::now() + options.deadline;
  std::string failure;
  char buf[65536];
  // Reads what is there on one output; false once it is closed or failed.
  auto drain = [&](Fd& fd, bool is_out) {
    while (fd.fd >= 0) {
      const ssize_t r = ::read(fd.fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (r <= 0) {
        fd.reset();
        return;
      }
      std::string& into = is_out ? stdout_text : stderr_text;
      // Over the cap the chunk is dropped and failure is set, which ends both read loops; a cap of
      // 16777216 bytes reads as 16 MiB in the message.
      if (into.size() + static_cast<std::size_t>(r) > options.max_output) {
        failure = "Docling wrote more than " + std::to_string(options.max_output >> 20) + " MiB on its " +
                  (is_out ? "standard output" : "standard error");
        return;
      }
      into.append(buf, static_cast<std::size_t>(r));
    }
  };

  int status = 0;
  bool exited = false;
  // The interpreter's exit ends the wait, not its outputs' end: something it
  // started may hold them open.
  while (failure.empty()) {
    // WNOHANG gives 0 while the child runs, so the loop goes on to the stop, deadline and poll
    // steps.
    const pid_t r = wait_child(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      failure = std::strerror(errno);
      break;
    }
    if (stop_requested()) {
      failure = "Docling stopped: the application is quitting";
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // The deadline's count divided by 1000 gives the seconds shown, so a count of 90000 reads 90
      // s.
      failure = "Docling timed out after " + std::to_string(options.deadline.count() / 1000) + " s";
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out.fd >= 0) fds[n++] = {out.fd, POLLIN, 0};
    if (errp.fd >= 0) fds[n++] = {errp.fd, POLLIN, 0};
    if (pidfd.fd >= 0) fds[n++] = {pidfd.fd, POLLIN, 0};
    // Without a process descriptor the exit is looked for every 20 ms; the
    // stop request at least every 100 ms.
    const int wait_ms = static_cast<int>(std::min<long long>(left, pidfd.fd >= 0 ? 100 : 20));
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) {
      failure = std::strerror(errno);
      break;
    }
    // Both outputs are drained after every poll, ready or not, because a non-blocking read just
    // returns on EAGAIN.
    drain(out, true);
    if (failure.empty()) drain(errp, false);
  }
  if (!exited) {
    // Every path that ends the loop before the exit, a timeout and a quit request included, ends
    // the group and reaps the child before returning.
    stop_group(pid, options.kill_grace);
    return err(failure);
  }
  ::kill(-pid, SIGKILL);  // nothing of the script outlives it
  child_reaped(pid);
  // What it wrote before it ended; whatever still holds the outputs was just ended.
  for (int i = 0; i < 50 && failure.empty() && (out.fd >= 0 || errp.fd >= 0); ++i) {
    // Each round waits at most 20 ms, for at most 50 rounds, and a poll with nothing ready ends it
    // early, so collecting leftovers adds about a second at worst.
    pollfd fds[2];
    nfds_t n = 0;
    if (out.fd >= 0) fds[n++] = {out.fd, POLLIN, 0};
    if (errp.fd >= 0) fds[n++] = {errp.fd, POLLIN, 0};
    if (::poll(fds, n, 20) == 0) break;
    drain(out, true);
    if (failure.empty()) drain(errp, false);
  }
  if (!failure.empty()) return err(failure);
  // Exit code 0 gives the standard output, repaired to UTF-8; any other end, a signal included,
  // gives the trimmed standard error as the error.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return utf8_lossy(stdout_text);
  return err(trimmed(utf8_lossy(stderr_text)));
}

}  // namespace quorvel::layout
