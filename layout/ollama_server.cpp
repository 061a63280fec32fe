#include "layout/ollama_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/child_process.h"
#include "host/config.h"
#include "host/utf8.h"

namespace quorvel {

struct OllamaServer::Child {
  pid_t pid = -1;
  bool reaped = false;      // guarded by the server's mutex
  bool relay_done = false;  // the relay has nothing left to do; guarded too
  std::thread relay;
};

namespace {

void write_to_std(bool is_stderr, const std::string& line) {
  FILE* f = is_stderr ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// A TCP connection to host:port within `timeout`.
bool something_listens(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int so_error = 0;
      socklen_t len = sizeof so_error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
    }
  }
  ::close(fd);
  return connected;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The longest prefix of `s` no longer than `limit` that does not end inside
// a UTF-8 sequence.
std::size_t cut_at_char(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s.size();
  std::size_t n = limit;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
  return n == 0 ? limit : n;
}

// Splits one stream's bytes into lines, cutting over-long ones.
struct LineSplitter {
  std::string buffer;
  bool dropping = false;  // inside the rest of a line that was cut

  template <class Emit>
  void feed(const char* data, std::size_t n, Emit emit) {
    for (std::size_t i = 0; i < n;) {
      const char* nl = static_cast<const char*>(std::memchr(data + i, '\n', n - i));
      const std::size_t end = nl ? static_cast<std::size_t>(nl - data) : n;
      if (!dropping) {
        buffer.append(data + i, end - i);
        if (buffer.size() > kRelayLineLimit) {
          emit(buffer.substr(0, cut_at_char(buffer, kRelayLineLimit)));
          buffer.clear();
          dropping = true;
        }
      }
      if (nl) {
        if (!dropping) emit(buffer);
        buffer.clear();
        dropping = false;
        i = end + 1;
      } else {
        i = n;
      }
    }
  }
  template <class Emit>
  void finish(Emit emit) {
    if (!dropping && !buffer.empty()) emit(buffer);
    buffer.clear();
    dropping = false;
  }
};

std::string termination_text(const siginfo_t& info) {
  std::string code = "none", sig = "none";
  if (info.si_code == CLD_EXITED)
    code = std::to_string(info.si_status);
  else
    sig = std::to_string(info.si_status);
  return "[ollama] terminated: code " + code + ", signal " + sig;
}

}  // namespace

std::string relay_line(std::string_view prefix, std::string_view raw) {
  std::string text = utf8_lossy(raw);
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(prefix) + " " + text.substr(b, e - b);
}

OllamaServerOptions bundled_ollama_options() {
  OllamaServerOptions o;
  o.locate = [] { return beside_own_executable("binaries/ollama"); };
  o.app_origin = std::string(config::page_origin());
  return o;
}

OllamaServer::OllamaServer(OllamaServerOptions options) : options_(std::move(options)) {
  if (!options_.write_line) options_.write_line = write_to_std;
}

OllamaServer::~OllamaServer() {
  stop_at_quit();
  for (auto& c : children_)
    if (c->relay.joinable()) c->relay.join();
}

std::optional<pid_t> OllamaServer::recorded_child() {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

Result<std::string> OllamaServer::start() {
  // A child that was told to stop may still hold the port: what listens then
  // is not an external server. Start only once it has ended.
  wait_for_stopped_children();
  if (something_listens(options_.host, options_.port, options_.probe_timeout)) return std::string("external-running");

  // The lock is held from the test to the store, so two quick starts spawn
  // one child between them.
  std::lock_guard<std::mutex> lock(mutex_);
  if (recorded_) return std::string("already-spawned");

  if (!options_.locate) return err("sidecar lookup failed: no executable configured");
  auto program = options_.locate();
  if (!program) return err("sidecar lookup failed: " + program.error());

  std::map<std::string, std::string> vars{
      {"OLLAMA_NUM_PARALLEL", "4"},
      {"OLLAMA_KEEP_ALIVE", "5m"},
      {"OLLAMA_HOST", options_.host + ":" + std::to_string(options_.port)},
  };
  // The server refuses pages of origins it was not told about; keep the
  // user's own list and add the app's.
  if (!options_.app_origin.empty()) {
    const char* existing = std::getenv("OLLAMA_ORIGINS");
    vars["OLLAMA_ORIGINS"] =
        existing && *existing ? std::string(existing) + "," + options_.app_origin : options_.app_origin;
  }
  auto spawned = spawn_child(*program, {"serve"}, environment_with(vars));
  if (!spawned) return err("ollama spawn failed: " + spawned.error());

  auto child = std::make_unique<Child>();
  child->pid = spawned->pid;
  Child* raw = child.get();
  try {
    raw->relay = std::thread([this, raw, out = spawned->stdout_fd, errfd = spawned->stderr_fd] { relay(raw, out, errfd); });
  } catch (...) {
    // Without a relay nobody would reap it: stop it now.
    ::kill(-spawned->pid, SIGKILL);
    wait_child(spawned->pid, nullptr, 0);
    child_reaped(spawned->pid);
    ::close(spawned->stdout_fd);
    ::close(spawned->stderr_fd);
    return err("ollama spawn failed: cannot start the output relay");
  }
  children_.push_back(std::move(child));
  recorded_ = spawned->pid;
  return "spawned-" + std::to_string(spawned->pid);
}

void OllamaServer::signal_group(Child& child, int sig) {
  if (child.reaped) return;  // its id may belong to someone else by now
  if (::kill(-child.pid, sig) != 0) ::kill(child.pid, sig);
}

void OllamaServer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recorded_) return;
  // It stays among the children until it has ended, so a start waits for it.
  for (auto& c : children_)
    if (c->pid == *recorded_) signal_group(*c, SIGTERM);
  recorded_.reset();
}

void OllamaServer::wait_for_stopped_children() {
  std::vector<std::unique_ptr<Child>> ended;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto stopped_ended = [this] {
      for (auto& c : children_)
        if (!c->reaped && (!recorded_ || c->pid != *recorded_)) return false;
      return true;
    };
    if (!ended_.wait_for(lock, options_.quit_grace, stopped_ended)) {
      for (auto& c : children_)
        if (!recorded_ || c->pid != *recorded_) signal_group(*c, SIGKILL);
      ended_.wait_for(lock, std::chrono::seconds(5), stopped_ended);
    }
    // The relays of the children that ended are joined here, not at quit.
    for (auto it = children_.begin(); it != children_.end();) {
      if ((*it)->reaped && (*it)->relay_done) {
        ended.push_back(std::move(*it));
        it = children_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended)
    if (c->relay.joinable()) c->relay.join();
}

void OllamaServer::stop_at_quit() {
  std::unique_lock<std::mutex> lock(mutex_);
  recorded_.reset();
  auto all_reaped = [this] {
    for (auto& c : children_)
      if (!c->reaped) return false;
    return true;
  };
  if (all_reaped()) return;
  for (auto& c : children_) signal_group(*c, SIGTERM);
  if (ended_.wait_for(lock, options_.quit_grace, all_reaped)) return;
  for (auto& c : children_) signal_group(*c, SIGKILL);
  ended_.wait_for(lock, std::chrono::seconds(5), all_reaped);
}

void OllamaServer::relay(Child* child, int out_fd, int err_fd) {
  // Writing to a standard stream whose reader has gone must not end the
  // app: here the write just fails.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  const pid_t pid = child->pid;
  const int pidfd = child_pidfd(pid);
  for (int fd : {out_fd, err_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  int fds[2] = {out_fd, err_fd};
  LineSplitter split[2];
  const char* prefixes[2] = {"[ollama-stdout]", "[ollama-stderr]"};
  bool exited = false;
  std::vector<char> chunk(64 * 1024);

  auto emit_for = [&](int s) {
    return [&, s](const std::string& raw) { options_.write_line(s == 1, relay_line(prefixes[s], raw)); };
  };
  // Reads what is there; closes the stream at its end.
  auto drain = [&](int s) {
    while (fds[s] >= 0) {
      const ssize_t n = ::read(fds[s], chunk.data(), chunk.size());
      if (n > 0) {
        split[s].feed(chunk.data(), static_cast<std::size_t>(n), emit_for(s));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      split[s].finish(emit_for(s));
      ::close(fds[s]);
      fds[s] = -1;
    }
  };
  auto check_exit = [&] {
    siginfo_t info{};
    const pid_t keeper = keeper_of(pid);
    if (::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != keeper) return;
    // What it wrote before it ended comes first.
    drain(0);
    drain(1);
    options_.write_line(true, termination_text(info));
    std::lock_guard<std::mutex> lock(mutex_);
    if (recorded_ == pid) recorded_.reset();
    wait_child(pid, nullptr, 0);
    ::kill(-pid, SIGKILL);  // what it left behind in its group, which could hold the outputs
    child_reaped(pid);
    child->reaped = true;
    exited = true;
    ended_.notify_all();
  };

  while (!exited || fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3];
    int n = 0;
    for (int s = 0; s < 2; ++s)
      if (fds[s] >= 0) p[n++] = pollfd{fds[s], POLLIN, 0};
    const bool watch_pid = !exited && pidfd >= 0;
    if (watch_pid) p[n++] = pollfd{pidfd, POLLIN, 0};
    // Without a process descriptor the child is looked at four times a second.
    const int timeout = exited || watch_pid ? -1 : 250;
    if (n == 0) {
      check_exit();
      if (!exited) ::usleep(250 * 1000);
      continue;
    }
    const int ready = ::poll(p, static_cast<nfds_t>(n), timeout);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p[i].fd == out_fd && fds[0] >= 0) drain(0);
      else if (p[i].fd == err_fd && fds[1] >= 0) drain(1);
    }
    if (!exited) check_exit();
  }
  for (int s = 0; s < 2; ++s)
    if (fds[s] >= 0) ::close(fds[s]);
  if (pidfd >= 0) ::close(pidfd);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!exited) {
    if (recorded_ == pid) recorded_.reset();
    wait_child(pid, nullptr, 0);
    ::kill(-pid, SIGKILL);
    child_reaped(pid);
    child->reaped = true;
  }
  child->relay_done = true;
  ended_.notify_all();
}

}  // namespace quorvel
