#include "file_read.h"

#include "host/huge_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace quorvel {

namespace {

// Why a file of this type is not read, or nothing for a regular file. A folder
// keeps the system's own text.
std::optional<std::string> not_regular_text(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return std::string(std::strerror(EISDIR));
  const char* kind = S_ISFIFO(mode)                     ? "a named pipe"
                     : S_ISSOCK(mode)                   ? "a socket"
                     : S_ISCHR(mode) || S_ISBLK(mode)   ? "a device"
                                                        : "not a plain file";
  return std::string("not a regular file: ") + kind;
}

// Opens a regular file for reading, following links. Anything else (a device,
// a named pipe, a socket, a folder) is refused from its metadata, before it is
// opened; O_NONBLOCK and the second look at the open descriptor keep a file
// swapped in meanwhile from hanging the caller. Answers the descriptor, or -1
// with the error text in `error` and errno kept from the failing call.
int open_regular_for_reading(const char* path, std::string& error) {
  struct stat st{};
  if (::stat(path, &st) != 0) {
    error = errno_text();
    return -1;
  }
  if (auto why = not_regular_text(st.st_mode)) {
    error = *why;
    errno = EINVAL;
    return -1;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno_text();
    return -1;
  }
  std::optional<std::string> why;
  if (::fstat(fd, &st) != 0) {
    why = errno_text();
  } else {
    why = not_regular_text(st.st_mode);
  }
  if (why) {
    error = *why;
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// read_fd_whole into any byte container (std::vector<std::uint8_t> or std::string).
template <typename Bytes>
Result<Bytes> read_fd_into(int fd, std::uint64_t max_bytes) {
  const auto too_large = [&] { return err("file is larger than " + describe_byte_count(max_bytes)); };

  Bytes out;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return err(errno_text());
  std::size_t expected = 0;
  const bool reports_empty = S_ISREG(st.st_mode) && st.st_size == 0;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
    expected = static_cast<std::size_t>(st.st_size);
  }

  // A regular file goes straight into a buffer of its size.
  std::size_t got = 0;
  if (expected > 0) {
    out.reserve(expected);
    advise_huge_pages(out.data(), expected);
    out.resize(expected);
    while (got < expected) {
      const ssize_t n = ::read(fd, out.data() + got, expected - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(errno_text());
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (got < expected) return out;  // the file shrank while being read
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
    // A file that reports no size but has content is a pseudo-file (such as
    // those under /proc): its true size cannot be known, and some yield
    // gigabytes.
    if (reports_empty) return err(kUnknownSizeText);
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
  std::string error;
  const int fd = open_regular_for_reading(path.c_str(), error);
  if (fd < 0) return err(error);
  auto result = read_fd_whole(fd, max_bytes);
  ::close(fd);
  return result;
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  std::string error;
  const int fd = open_regular_for_reading(path.c_str(), error);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(error);
  }
  auto bytes = read_fd_into<std::string>(fd, kMaxStoredFileBytes);
  ::close(fd);
  if (!bytes) return err(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace quorvel
