#include "host/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/fsutil.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRequest = "activate\n";
constexpr const char* kAnswer = "ok\n";
constexpr const char* kBusy = "busy\n";
constexpr int kAnswerWaitMs = 3000;

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// The address of the socket at `path`. A path too long for a socket's address
// is reached through the process's own handle on its folder
// ("/proc/self/fd/<n>/instance.sock"), so the socket stays beside the lock,
// in the user's own data folder, whatever its depth; `folder` holds that
// handle while the address is in use.
bool address_of(const fs::path& path, sockaddr_un& addr, Fd& folder) {
  if (fill_address(path, addr)) return true;
  folder = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return false;
  return fill_address(fs::path("/proc/self/fd") / std::to_string(folder.get()) / path.filename(), addr);
}

// Reads until a line break, the end or the deadline; answers what came.
std::string read_line(int fd, int wait_ms) {
  std::string got;
  char buf[64];
  while (got.find('\n') == std::string::npos && got.size() < 256) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the process at the other end of `fd` runs as this user: the
// listener's credentials as it set up the socket.
bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && len == sizeof peer && peer.uid == ::getuid();
}

// Hands the request to the app listening on `path`; true once it answered.
// A listener of another user is never told anything.
bool hand_over(const fs::path& path) {
  sockaddr_un addr;
  Fd folder;
  if (!address_of(path, addr, folder)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && peer_is_same_user(fd) &&
            write_all(fd, kRequest) && read_line(fd, kAnswerWaitMs) == kAnswer;
  ::close(fd);
  return ok;
}

int listen_on(const fs::path& path) {
  sockaddr_un addr;
  Fd folder;
  if (!address_of(path, addr, folder)) return -1;
  // A socket left by an app that ended without tidying up; the lock says
  // nobody listens on it any more.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const mode_t before = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(before);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

fs::path InstanceClaim::socket_path(const fs::path& data_dir) { return data_dir / "instance.sock"; }

Result<InstanceClaim> InstanceClaim::claim(const fs::path& data_dir, std::chrono::milliseconds patience) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const fs::path lock_path = data_dir / "instance.lock";
  // Close-on-exec: a child process must not keep the lock after the app ends.
  // A link planted in its place is not followed.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) return err("cannot open " + lock_path.string() + ": " + std::strerror(errno));

  const fs::path socket = socket_path(data_dir);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      InstanceClaim c;
      c.role_ = Role::Primary;
      c.lock_fd_ = lock_fd;
      c.socket_ = socket;
      // Without a socket later launches cannot reach this one; they still
      // find the lock and do not start a second app.
      c.listen_fd_ = listen_on(socket);
      return c;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string why = std::strerror(errno);
      ::close(lock_fd);
      return err("cannot lock " + lock_path.string() + ": " + why);
    }
    if (hand_over(socket)) {
      ::close(lock_fd);
      InstanceClaim c;
      c.role_ = Role::Handed;
      return c;
    }
    // The holder is starting (not listening yet) or quitting (busy, or not
    // listening any more): the lock or the socket is tried again shortly.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      return err("Quorvel is already running for this user's data folder " + data_dir.string() +
                 " but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceClaim::InstanceClaim(InstanceClaim&& o) noexcept
    : role_(o.role_), lock_fd_(o.lock_fd_), listen_fd_(o.listen_fd_), wake_fd_(o.wake_fd_),
      socket_(std::move(o.socket_)), server_(std::move(o.server_)) {
  o.lock_fd_ = o.listen_fd_ = o.wake_fd_ = -1;
}

InstanceClaim::~InstanceClaim() { release(); }

void InstanceClaim::serve(std::function<bool()> on_request) {
  if (role_ != Role::Primary || listen_fd_ < 0 || server_.joinable()) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  wake_fd_ = pipe_fds[1];
  const int listen_fd = listen_fd_;
  const int stop_fd = pipe_fds[0];
  server_ = std::thread([listen_fd, stop_fd, on_request = std::move(on_request)] {
    for (;;) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents) break;
      if (!(p[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only the same user's launches are answered.
      ucred peer{};
      socklen_t len = sizeof peer;
      const bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
      if (same_user && read_line(fd, kAnswerWaitMs) == kRequest) {
        const bool taken = !on_request || on_request();
        write_all(fd, taken ? kAnswer : kBusy);
      }
      ::close(fd);
    }
    ::close(stop_fd);
  });
}

void InstanceClaim::release() {
  stop_answering();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void InstanceClaim::stop_answering() {
  if (wake_fd_ >= 0) {
    const char byte = 1;
    (void)!::write(wake_fd_, &byte, 1);
  }
  if (server_.joinable()) server_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_.c_str());
  }
  listen_fd_ = -1;
}

}  // namespace quorvel
