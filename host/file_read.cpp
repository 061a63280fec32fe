#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

namespace {

// Opens for reading, following links. O_NONBLOCK keeps a named pipe without a
// writer from hanging the caller; it has no effect on regular files.
int open_for_reading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

// read_fd_whole into any byte container (std::vector<std::uint8_t> or std::string).
template <typename Bytes>
Result<Bytes> read_fd_into(int fd, std::uint64_t max_bytes) {
  const auto too_large = [&] { return err("file is larger than " + describe_byte_count(max_bytes)); };

  Bytes out;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return err(errno_text());
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
    out.reserve(static_cast<std::size_t>(st.st_size));
  }

  // The size seen above may change while reading (or be unknown for pipes and
  // devices), so the limit is also enforced on what actually arrives.
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text());
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::uint64_t>(n) > max_bytes) return too_large();
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

std::string errno_text() { return std::strerror(errno); }

std::string describe_byte_count(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  static constexpr Unit units[] = {{1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  for (const Unit& u : units) {
    if (bytes >= u.size && bytes % u.size == 0) return std::to_string(bytes / u.size) + " " + u.name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<std::vector<std::uint8_t>> read_fd_whole(int fd, std::uint64_t max_bytes) {
  return read_fd_into<std::vector<std::uint8_t>>(fd, max_bytes);
}

Result<std::vector<std::uint8_t>> read_file_whole(const std::string& path, std::uint64_t max_bytes) {
  const int fd = open_for_reading(path.c_str());
  if (fd < 0) return err(errno_text());
  auto result = read_fd_whole(fd, max_bytes);
  ::close(fd);
  return result;
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  const int fd = open_for_reading(path.c_str());
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(errno_text());
  }
  auto bytes = read_fd_into<std::string>(fd, kMaxStoredFileBytes);
  ::close(fd);
  if (!bytes) return err(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace quorvel
