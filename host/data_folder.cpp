/*
 * Checks a data folder in four steps and returns the first failure as a message for the user: the
 * path must not be a non-folder, the folder must be creatable, a temporary file must be writable
 * in it, and an existing instance.lock must open for read and write. A missing lock file counts as
 * usable.
 */
#include "host/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

Result<void> check_data_folder(const fs::path& dir) {
  const std::string name = "The data folder " + dir.string();
  std::error_code ec;
  // symlink_status finds even a dangling link, and is_directory follows links. So a link to a
  // folder passes, while a dangling link or a link to a file is reported as a file.
  if (fs::exists(fs::symlink_status(dir, ec)) && !fs::is_directory(dir, ec))
    return err(name + " is a file, not a folder.");
  fs::create_directories(dir, ec);
  if (ec) return err(name + " cannot be created: " + ec.message() + ".");

  // A file made and removed again: the folder must take the app's files.
  std::string probe = (dir / ".write-check-XXXXXX").string();
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer. The
  // unique name keeps it from touching any existing file.
  std::vector<char> templ(probe.begin(), probe.end());
  templ.push_back('\0');
  const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return err(name + " cannot be written: " + std::strerror(errno) + ".");
  ::close(fd);
  ::unlink(templ.data());

  const fs::path lock = dir / "instance.lock";
  // The lock is only opened to test access and is closed right away. O_NOFOLLOW makes a symbolic
  // link at this name fail instead of being followed.
  const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (lock_fd >= 0) {
    ::close(lock_fd);
    return {};
  }
  const int e = errno;
  if (e == ENOENT) return {};
  struct stat st {};
  // lstat reports the owner of the entry itself. A lock owned by another uid gets its own message
  // with that uid.
  if (::lstat(lock.c_str(), &st) == 0 && st.st_uid != ::getuid()) {
    return err(name + " holds the lock file instance.lock of another user (user id " + std::to_string(st.st_uid) +
               "). Remove that file, or start the app as that user.");
  }
  return err(name + " holds the lock file instance.lock, which cannot be opened: " + std::strerror(e) + ".");
}

}  // namespace quorvel
