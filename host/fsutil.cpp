#include "fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// The file a write should finally land on: links are followed to their target.
fs::path resolve_link_target(const fs::path& target) {
  fs::path p = target;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

std::string sys_error() { return std::strerror(errno); }

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, std::optional<mode_t> wanted_mode) {
  const fs::path final_path = resolve_link_target(target);
  fs::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";

  std::string tmpl = (dir / ("." + final_path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return err(sys_error());

  // mkstemp creates the file 0600. Keep the existing file's permission bits
  // (a new file gets the usual 0644), or set the bits the caller asked for.
  mode_t mode = 0644;
  struct stat st{};
  if (wanted_mode) {
    mode = *wanted_mode;
  } else if (::stat(final_path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  }
  if (::fchmod(fd, mode) != 0 && wanted_mode) {
    std::string e = sys_error();
    ::close(fd);
    ::unlink(tmpl.c_str());
    return err(e);
  }

  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = sys_error();
      ::close(fd);
      ::unlink(tmpl.c_str());
      return err(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string e = sys_error();
    ::unlink(tmpl.c_str());
    return err(e);
  }
  if (::rename(tmpl.c_str(), final_path.c_str()) != 0) {
    std::string e = sys_error();
    ::unlink(tmpl.c_str());
    return err(e);
  }
  return {};
}

}  // namespace quorvel
