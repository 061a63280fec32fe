#include "sidecar.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "host/file_read.h"
#include "host/fsutil.h"
#include "host/json_util.h"

namespace quorvel {
namespace fs = std::filesystem;

Result<AnnotFile> annot_file_from_text(const std::string& text) {
  // The reader would take a NUL as the end of the text and drop what follows,
  // which the next save would then lose: such a file is damaged.
  if (const auto nul = text.find('\0'); nul != std::string::npos) {
    return err("the file holds a NUL character at byte " + std::to_string(nul) + ", so it is damaged");
  }
  auto doc = parse_json(text);
  if (!doc) return err(doc.error());
  JsonPath fault;
  // Only an object can read as the current form and only a list as the
  // legacy one, so each reading may take the values out of the tree. An
  // object's fault is told as it is: which record, which member, where.
  if (doc->is_object()) {
    auto current = annot_file_from_json(std::move(doc.value()), fault);
    if (current) return current;
    return err(with_text_position(current.error(), text, fault));
  }
  auto legacy = snippet_list_from_json(std::move(doc.value()), fault);
  if (!legacy) return err(with_text_position(legacy.error(), text, fault));
  AnnotFile f;
  f.snippets = std::move(legacy.value());
  return f;
}

std::string sidecar_path(const std::string& pdf_path) { return pdf_path + ".annot.json"; }

void bring_to_current_shape(AnnotFile& f) {
  // A legacy single group joins the snippet's groups at the end.
  for (auto& s : f.snippets) {
    if (!s.group) continue;
    std::string g = std::move(*s.group);
    s.group.reset();
    if (std::find(s.groups.begin(), s.groups.end(), g) == s.groups.end()) s.groups.push_back(std::move(g));
  }
  // Every group id in use has an entry: missing ones are added once, in the
  // order of first use, after the entries the file already holds.
  std::unordered_set<std::string> known;
  for (const auto& g : f.groups) known.insert(g.id);
  for (const auto& s : f.snippets) {
    for (const auto& id : s.groups) {
      if (known.insert(id).second) f.groups.push_back(GroupMeta{id, "", std::nullopt});
    }
  }
}

namespace {

// The path checks every sidecar command makes before it touches a file.
Result<void> check_doc_path(const std::string& pdf_path) {
  if (contains_nul(pdf_path)) return err(kNulInPathText);
  if (!is_absolute_path(pdf_path)) return err(kRelativeDocPathText);
  return {};
}

// The folder a sidecar write lands in, opened, and the entry's name in it.
struct SidecarTarget {
  Fd dir;
  std::string name;
};

std::string link_refusal(const std::string& path, const std::string& target, const char* why) {
  return "The annotations file " + path + " is a link to " + target + ", " + why + ", so it was not written";
}

// Where a write of the sidecar at `path` goes. A sidecar that is a symbolic
// link is written through only when the file it names exists and lies in the
// document's folder (or below it); a link leading anywhere else, as an
// unpacked archive can plant one, is refused. The entry is then replaced
// relative to the opened folder, so a link planted later is replaced, never
// followed.
Result<SidecarTarget> open_sidecar_target(const std::string& path) {
  const fs::path lexical(path);
  const fs::path folder = lexical.parent_path();
  SidecarTarget t;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path shown = fs::read_symlink(lexical, ec);
    const std::string target_text = ec ? std::string("another file") : shown.string();
    const fs::path real = fs::canonical(lexical, ec);
    if (ec || !fs::is_regular_file(real, ec)) return err(link_refusal(path, target_text, "which does not exist"));
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec) return err(ec.message());
    const fs::path inside = real.parent_path().lexically_relative(real_folder);
    if (inside.empty() || *inside.begin() == "..") {
      return err(link_refusal(path, target_text, "outside the document's folder"));
    }
    t.dir = Fd(::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    t.name = real.filename().string();
  } else {
    t.dir = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    t.name = lexical.filename().string();
  }
  if (!t.dir.ok()) return err(errno_text());
  if (t.name.empty() || t.name == "." || t.name == "..") return err(std::strerror(EISDIR));
  return t;
}

}  // namespace

Result<AnnotFile> read_annot(const std::string& pdf_path) {
  if (auto ok = check_doc_path(pdf_path); !ok) return err(ok.error());
  auto bytes = read_file_if_present(sidecar_path(pdf_path));
  if (!bytes) return err(bytes.error());
  if (!bytes->has_value()) return AnnotFile{};
  auto file = annot_file_from_text(**bytes);
  if (!file) return file;
  bring_to_current_shape(file.value());
  return file;
}

namespace {

// Saves come one after another (one after every change), so the memory of a
// save's text is kept on its thread for the next save: fresh memory costs a
// page fault for every page the text fills. A text past this size gives its
// memory back.
constexpr std::size_t kKeptSaveTextBytes = 16u << 20;

class SaveText {
 public:
  explicit SaveText(const AnnotFile& payload) { annot_file_to_text(payload, true, kept()); }
  ~SaveText() {
    if (kept().capacity() > kKeptSaveTextBytes) std::string().swap(kept());
  }
  SaveText(const SaveText&) = delete;
  SaveText& operator=(const SaveText&) = delete;
  const std::string& text() const { return kept(); }

 private:
  static std::string& kept() {
    thread_local std::string text;
    return text;
  }
};

}  // namespace

Result<void> write_annot(const std::string& pdf_path, const AnnotFile& payload) {
  if (auto ok = check_doc_path(pdf_path); !ok) return err(ok.error());
  auto target = open_sidecar_target(sidecar_path(pdf_path));
  if (!target) return err(target.error());
  const SaveText save(payload);
  return write_file_atomic_at(target->dir.get(), target->name, save.text());
}

namespace {

constexpr const char* kChangedUnreadable =
    "The annotations file was changed by another program and cannot be read, so it was not overwritten: ";

SidecarVersion version_of(const struct stat& st) {
  SidecarVersion v;
  v.size = static_cast<std::uint64_t>(st.st_size);
  v.mtime_sec = st.st_mtim.tv_sec;
  v.mtime_nsec = st.st_mtim.tv_nsec;
  v.ino = static_cast<std::uint64_t>(st.st_ino);
  v.ctime_sec = st.st_ctim.tv_sec;
  v.ctime_nsec = st.st_ctim.tv_nsec;
  return v;
}

// Whether the file's stamp is the one expected: size, modification time,
// inode and change time. No program can set the change time back, so a file
// replaced (a new inode) or rewritten with its old modification time restored
// (as copies and unpackers do) shows.
bool same_stamp(const SidecarVersion& now, const SidecarVersion& expected) {
  return now.size == expected.size && now.mtime_sec == expected.mtime_sec &&
         now.mtime_nsec == expected.mtime_nsec && now.ino == expected.ino && now.ctime_sec == expected.ctime_sec &&
         now.ctime_nsec == expected.ctime_nsec;
}

// Stamp of the file at `path` (links followed); none when there is no file.
Result<std::optional<SidecarVersion>> stat_version(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<SidecarVersion>();
    return err(errno_text());
  }
  return std::optional<SidecarVersion>(version_of(st));
}

// Stamp of the entry `name` in `dir` itself; none when there is none.
Result<std::optional<SidecarVersion>> stat_version_at(int dir, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<SidecarVersion>();
    return err(errno_text());
  }
  return std::optional<SidecarVersion>(version_of(st));
}

// The file's bytes with the version they were read at. A file that changes
// while it is read is read again.
struct ReadBack {
  std::optional<std::string> bytes;
  std::optional<SidecarVersion> version;
};

bool steady(const std::optional<SidecarVersion>& before, const std::optional<SidecarVersion>& after) {
  return before.has_value() == after.has_value() && (!after || same_stamp(*before, *after));
}

ReadBack versioned(std::string bytes, SidecarVersion stamp) {
  ReadBack r;
  stamp.size = bytes.size();
  stamp.hash = sidecar_content_hash(bytes);
  r.version = stamp;
  r.bytes = std::move(bytes);
  return r;
}

Result<ReadBack> read_with_version(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    auto before = stat_version(path);
    if (!before) return err(before.error());
    auto bytes = read_file_if_present(path);
    if (!bytes) return err(bytes.error());
    auto after = stat_version(path);
    if (!after) return err(after.error());
    if (!bytes->has_value()) return ReadBack{};
    if (steady(*before, *after) || attempt >= 3) {
      return versioned(std::move(**bytes), after->value_or(SidecarVersion{}));
    }
  }
}

// The same for the entry `name` in `dir`, read through one descriptor, so the
// version answered is that of the very file (inode) whose bytes were read.
Result<ReadBack> read_with_version_at(int dir, const std::string& name) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return ReadBack{};
    return err(errno_text());
  }
  for (int attempt = 0;; ++attempt) {
    struct stat before{};
    if (::fstat(fd.get(), &before) != 0) return err(errno_text());
    if (!S_ISREG(before.st_mode)) return err("not a regular file");
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return err(errno_text());
    auto bytes = read_fd_whole(fd.get(), kMaxStoredFileBytes);
    if (!bytes) return err(bytes.error());
    struct stat after{};
    if (::fstat(fd.get(), &after) != 0) return err(errno_text());
    if (same_stamp(version_of(before), version_of(after)) || attempt >= 3) {
      return versioned(std::string(bytes->begin(), bytes->end()), version_of(after));
    }
  }
}

// Removes the temporary entry `tmp` only while it is still this write's own
// file (`fd`), never a file that was exchanged into its place.
void remove_own_temporary(int dir, const std::string& tmp, int fd) {
  struct stat mine{};
  struct stat there{};
  if (::fstat(fd, &mine) == 0 && ::fstatat(dir, tmp.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      mine.st_ino == there.st_ino && mine.st_dev == there.st_dev) {
    ::unlinkat(dir, tmp.c_str(), 0);
  }
}

constexpr int kMoveAttempts = 8;
constexpr const char* kKeepsChanging =
    "The annotations file keeps being replaced by another program, so it was not overwritten";

}  // namespace

std::uint64_t sidecar_content_hash(std::string_view bytes) { return digest64(bytes); }

namespace {

std::string time_text(std::int64_t sec, std::int64_t nsec) {
  char t[48];
  std::snprintf(t, sizeof t, "%" PRId64 ".%09" PRId64, sec, nsec);
  return t;
}

bool time_from_text(const std::string& m, std::int64_t& sec_out, std::int64_t& nsec_out) {
  long long sec = 0;
  long long nsec = 0;
  int used = 0;
  if (std::sscanf(m.c_str(), "%lld.%lld%n", &sec, &nsec, &used) != 2 || used != static_cast<int>(m.size())) {
    return false;
  }
  sec_out = sec;
  nsec_out = nsec;
  return true;
}

}  // namespace

nlohmann::json sidecar_version_to_json(const SidecarVersion& v) {
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, v.hash);
  return nlohmann::json{{"size", v.size},
                        {"mtime", time_text(v.mtime_sec, v.mtime_nsec)},
                        {"hash", hash},
                        {"ino", v.ino},
                        {"ctime", time_text(v.ctime_sec, v.ctime_nsec)}};
}

Result<std::optional<SidecarVersion>> sidecar_version_from_json(const nlohmann::json& j) {
  if (j.is_null()) return std::optional<SidecarVersion>();
  const char* bad = "expected a sidecar version or null";
  if (!j.is_object()) return err(bad);
  const auto size = j.find("size");
  const auto mtime = j.find("mtime");
  const auto hash = j.find("hash");
  if (size == j.end() || !size->is_number_unsigned() || mtime == j.end() || !mtime->is_string() ||
      hash == j.end() || !hash->is_string()) {
    return err(bad);
  }
  SidecarVersion v;
  v.size = size->get<std::uint64_t>();
  if (!time_from_text(mtime->get<std::string>(), v.mtime_sec, v.mtime_nsec)) return err(bad);
  const std::string h = hash->get<std::string>();
  unsigned long long hv = 0;
  int used = 0;
  if (h.size() != 16 || std::sscanf(h.c_str(), "%16llx%n", &hv, &used) != 1 || used != 16) return err(bad);
  v.hash = hv;
  // A version without the inode and change time (kept from before they were
  // part of it) matches no file's stamp: the bytes are compared instead.
  if (const auto ino = j.find("ino"); ino != j.end()) {
    if (!ino->is_number_unsigned()) return err(bad);
    v.ino = ino->get<std::uint64_t>();
  }
  if (const auto ctime = j.find("ctime"); ctime != j.end()) {
    if (!ctime->is_string() || !time_from_text(ctime->get<std::string>(), v.ctime_sec, v.ctime_nsec)) return err(bad);
  }
  return std::optional<SidecarVersion>(v);
}

Result<VersionedAnnot> read_annot_versioned(const std::string& pdf_path) {
  if (auto ok = check_doc_path(pdf_path); !ok) return err(ok.error());
  auto read = read_with_version(sidecar_path(pdf_path));
  if (!read) return err(read.error());
  if (!read->bytes) return VersionedAnnot{};
  auto file = annot_file_from_text(*read->bytes);
  if (!file) return err(file.error());
  bring_to_current_shape(file.value());
  return VersionedAnnot{std::move(file.value()), read->version};
}

Result<CheckedWrite> write_annot_checked(const std::string& pdf_path, const AnnotFile& payload,
                                         const std::optional<SidecarVersion>& expected) {
  if (auto ok = check_doc_path(pdf_path); !ok) return err(ok.error());
  auto target = open_sidecar_target(sidecar_path(pdf_path));
  if (!target) return err(target.error());
  const int dir = target->dir.get();
  const std::string& name = target->name;
  const SaveText save(payload);
  const std::string& text = save.text();

  for (int attempt = 0;; ++attempt) {
    if (attempt == kMoveAttempts) return err(kKeepsChanging);
    auto now = stat_version_at(dir, name);
    if (!now) return err(now.error());
    // The file the write replaces: the one checked here. A file that is gone
    // is written again: this side still holds its records.
    std::optional<SidecarVersion> checked = *now;
    if (now->has_value() && !(expected && same_stamp(**now, *expected))) {
      auto read = read_with_version_at(dir, name);
      if (!read) return err(kChangedUnreadable + read.error());
      checked = read->version;
      if (read->bytes && !(expected && read->version->hash == expected->hash && read->version->size == expected->size)) {
        auto theirs = annot_file_from_text(*read->bytes);
        if (!theirs) return err(kChangedUnreadable + theirs.error());
        bring_to_current_shape(theirs.value());
        CheckedWrite answer;
        answer.changed = VersionedAnnot{std::move(theirs.value()), read->version};
        return answer;
      }
    }

    auto tmp = write_temporary_at(dir, name, text);
    if (!tmp) return err(tmp.error());
    std::optional<FileIdentity> replaced;
    if (checked) replaced = FileIdentity{checked->ino, checked->size, checked->mtime_sec, checked->mtime_nsec};
    auto moved = move_into_place_at(dir, tmp->name, name, replaced);
    if (!moved || !*moved) {
      remove_own_temporary(dir, tmp->name, tmp->fd.get());
      if (!moved) return err(moved.error());
      // The file changed between the check and the move: this write is
      // dropped and the check made again, which answers the other side's file.
      continue;
    }
    sync_folder_soon(dir);
    // The stamp of the file as written (the move set its change time).
    struct stat st{};
    if (::fstat(tmp->fd.get(), &st) != 0) return err(errno_text());
    SidecarVersion v = version_of(st);
    v.size = text.size();
    v.hash = sidecar_content_hash(text);
    CheckedWrite answer;
    answer.written = v;
    return answer;
  }
}

}  // namespace quorvel
