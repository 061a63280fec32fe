// File helpers shared by every command that writes: whole-or-nothing writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace quorvel {

// The system cuts a path short at its first NUL byte, so a text holding one
// would name another file than it says; such texts are refused as paths.
inline constexpr const char* kNulInPathText = "a path must not contain a NUL character";
inline bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A document's path names the document wherever the app was started from: an
// empty or relative one would name a file in the working folder instead.
inline constexpr const char* kRelativeDocPathText = "a document path must be absolute";
inline bool is_absolute_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

// An owned file descriptor, closed when the object goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_;
};

// Temporary files of a write to <name> are named ".<name>.tmp-" followed by
// six letters or digits, in the target's folder.
bool is_temporary_name_for(std::string_view entry, std::string_view target_name);

// Temporary files older than this are leftovers of a write that never
// finished (a crash, a power cut) and are removed by the next write of the
// same target; younger ones may belong to a write still in progress.
inline constexpr int kStaleTemporarySeconds = 60;

// Writes `bytes` as the entry `name` of the open folder `dir_fd`, whole or not
// at all: the data goes to a temporary file in that folder, is flushed to disk,
// and is renamed over the entry; the folder is then flushed too (on a thread
// of its own, within moments), so the new entry survives a power cut. Whatever stands at `name` (a planted link included) is
// replaced, never followed. A new file gets the usual mode less the process's
// umask; a replaced regular file keeps its permission bits. On failure the
// entry is unchanged and the temporary file is removed; the error text is the
// system's description.
//
// With `mode` given, the file has exactly those permission bits from the
// moment it is created, whatever the umask (for files holding secrets).
Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes,
                                  std::optional<mode_t> mode = std::nullopt);

// The first half of such a write: `bytes` in a fresh temporary file beside
// `name` in `dir_fd` (named as above, with the same permission bits), flushed
// to disk and still open. The caller renames it into place or removes it.
struct TemporaryFile {
  std::string name;
  Fd fd;
};
Result<TemporaryFile> write_temporary_at(int dir_fd, const std::string& name, std::string_view bytes,
                                         std::optional<mode_t> mode = std::nullopt);

// Which file a write expects to replace: its inode, size and modification time.
struct FileIdentity {
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
};

// Moves the temporary file `tmp` to `name` in `dir_fd` only if what stands
// there is still what the caller checked, with no moment in between for
// another program's write to slip into. With `replaced` given, the two
// entries are exchanged in one step and the file taken out must be that one
// (else it is put back at `name`, the new file stays at `tmp`, and false is
// answered); with none, `name` must still be absent (else false, and
// nothing moves). A replaced file is removed. On a file system that cannot
// exchange entries the move is a plain rename. Errors are the system's text.
Result<bool> move_into_place_at(int dir_fd, const std::string& tmp, const std::string& name,
                                const std::optional<FileIdentity>& replaced);

// Flushes the folder `dir_fd` to disk on a thread of its own, within moments,
// so that a rename in it survives a power cut.
void sync_folder_soon(int dir_fd);

// The same for a path. A symbolic link at the target is followed, so the file
// it points to is replaced and the link itself stays.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               std::optional<mode_t> mode = std::nullopt);

// The first 64 bits of the SHA-256 of `bytes`: a short name for contents.
std::uint64_t digest64(std::string_view bytes);

}  // namespace quorvel
