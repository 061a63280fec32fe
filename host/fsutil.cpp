#include "fsutil.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {
namespace fs = std::filesystem;

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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

std::string sys_error(int e) { return std::strerror(e); }

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;

std::string temporary_prefix(std::string_view name) {
  std::string p = ".";
  p += name;
  p += kTempMarker;
  return p;
}

// Creates a fresh temporary file for `name` in `dir_fd`. The mode given to the
// system is reduced by the umask, as for any new file.
int create_temporary(int dir_fd, std::string_view name, std::string& out_name, mode_t create_mode) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_prefix(name);
    for (std::size_t i = 0; i < kTempSuffixLength; ++i) candidate += alphabet[rng() % (sizeof alphabet - 1)];
    const int fd = ::openat(dir_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd >= 0) {
      out_name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Flushes folders to disk on a thread of its own. A rename is already whole
// when it returns (the new file was flushed before it, and the folder's
// journal keeps the old or the new entry, never a mix); flushing the folder
// only makes the new entry survive a power cut, and costs a journal commit
// that the caller need not wait for. Pending flushes are finished when the
// process exits normally.
class FolderSyncer {
 public:
  ~FolderSyncer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void add(int dir_fd) {
    const int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      ::fsync(dir_fd);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable() && !stopping_) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (...) {
          // No thread to spare: flush here and now instead.
        }
      }
      if (thread_.joinable()) {
        pending_.push_back(fd);
        wake_.notify_one();
        return;
      }
    }
    ::fsync(fd);
    ::close(fd);
  }

 private:
  static constexpr std::chrono::milliseconds kGather{30};

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopping, and nothing left
      // Writes come in bursts (a save after every change); one flush of a
      // folder covers every rename in it so far.
      wake_.wait_for(lock, kGather, [this] { return stopping_; });
      std::deque<int> batch;
      batch.swap(pending_);
      lock.unlock();
      std::vector<std::pair<dev_t, ino_t>> flushed;
      for (const int fd : batch) {
        struct stat st{};
        const bool known = ::fstat(fd, &st) == 0;
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (!known || std::find(flushed.begin(), flushed.end(), id) == flushed.end()) {
          ::fsync(fd);
          if (known) flushed.push_back(id);
        }
        ::close(fd);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

FolderSyncer& folder_syncer() {
  static FolderSyncer syncer;
  return syncer;
}

// Removes leftovers of earlier, unfinished writes of `name`.
void remove_stale_temporaries(int dir_fd, std::string_view name) {
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> stale;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(d)) {
    if (!is_temporary_name_for(entry->d_name, name)) continue;
    struct stat st{};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < kStaleTemporarySeconds) continue;
    stale.emplace_back(entry->d_name);
  }
  ::closedir(d);
  for (const std::string& s : stale) ::unlinkat(dir_fd, s.c_str(), 0);
}

}  // namespace

bool is_temporary_name_for(std::string_view entry, std::string_view target_name) {
  const std::string prefix = temporary_prefix(target_name);
  if (entry.size() != prefix.size() + kTempSuffixLength || !entry.starts_with(prefix)) return false;
  for (const char c : entry.substr(prefix.size())) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

Result<TemporaryFile> write_temporary_at(int dir_fd, const std::string& name, std::string_view bytes,
                                         std::optional<mode_t> mode) {
  remove_stale_temporaries(dir_fd, name);

  TemporaryFile tmp;
  tmp.fd = Fd(create_temporary(dir_fd, name, tmp.name, mode ? 0600 : 0666));
  if (!tmp.fd.ok()) return err(sys_error(errno));
  const auto fail = [&](int e) -> Result<TemporaryFile> {
    tmp.fd.reset();
    ::unlinkat(dir_fd, tmp.name.c_str(), 0);
    return err(sys_error(e));
  };

  // Asked-for bits are set before any byte is written; otherwise a replaced
  // regular file keeps its permission bits.
  struct stat st{};
  if (mode) {
    if (::fchmod(tmp.fd.get(), *mode) != 0) return fail(errno);
  } else if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    if (::fchmod(tmp.fd.get(), st.st_mode & 07777) != 0) return fail(errno);
  }

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(tmp.fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(tmp.fd.get()) != 0) return fail(errno);
  return tmp;
}

void sync_folder_soon(int dir_fd) { folder_syncer().add(dir_fd); }

namespace {

bool is_identity(const struct stat& st, const FileIdentity& id) {
  return static_cast<std::uint64_t>(st.st_ino) == id.ino && static_cast<std::uint64_t>(st.st_size) == id.size &&
         st.st_mtim.tv_sec == id.mtime_sec && st.st_mtim.tv_nsec == id.mtime_nsec;
}

}  // namespace

Result<bool> move_into_place_at(int dir_fd, const std::string& tmp, const std::string& name,
                                const std::optional<FileIdentity>& replaced) {
  const unsigned flags = replaced ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), flags) != 0) {
    if (errno == EEXIST || (replaced && errno == ENOENT)) return false;  // created or removed meanwhile
    if (errno != EINVAL && errno != ENOSYS) return err(sys_error(errno));
    if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return err(sys_error(errno));
    return true;
  }
  if (!replaced) return true;
  struct stat out{};
  if (::fstatat(dir_fd, tmp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && is_identity(out, *replaced)) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return true;
  }
  // Another program's file landed after the check: it goes back in place.
  if (::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), RENAME_EXCHANGE) != 0) return err(sys_error(errno));
  return false;
}

Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes,
                                  std::optional<mode_t> mode) {
  auto tmp = write_temporary_at(dir_fd, name, bytes, mode);
  if (!tmp) return err(tmp.error());
  const auto fail = [&](int e) -> Result<void> {
    ::unlinkat(dir_fd, tmp->name.c_str(), 0);
    return err(sys_error(e));
  };
  if (::close(tmp->fd.release()) != 0) return fail(errno);
  if (::renameat(dir_fd, tmp->name.c_str(), dir_fd, name.c_str()) != 0) return fail(errno);
  // The rename is only durable once the folder itself is on disk.
  sync_folder_soon(dir_fd);
  return {};
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
  const fs::path final_path = resolve_link_target(target);
  fs::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = final_path.filename().string();
  if (name.empty() || name == "." || name == "..") return err(sys_error(EISDIR));
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.ok()) return err(sys_error(errno));
  return write_file_atomic_at(dir_fd.get(), name, bytes, mode);
}

std::uint64_t digest64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::uint64_t h = 0;
  for (int i = 0; i < 8; ++i) h = (h << 8) | digest[i];
  return h;
}

}  // namespace quorvel
