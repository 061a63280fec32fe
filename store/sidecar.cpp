#include "sidecar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "host/file_read.h"
#include "host/fsutil.h"
#include "host/json_util.h"

namespace quorvel {

Result<AnnotFile> annot_file_from_text(const std::string& text) {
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

Result<AnnotFile> read_annot(const std::string& pdf_path) {
  if (contains_nul(pdf_path)) return err(kNulInPathText);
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
  if (contains_nul(pdf_path)) return err(kNulInPathText);
  const SaveText save(payload);
  return write_file_atomic(sidecar_path(pdf_path), save.text());
}

namespace {

constexpr const char* kChangedUnreadable =
    "The annotations file was changed by another program and cannot be read, so it was not overwritten: ";

// Size and modification time of the file at `path` (links followed); none
// when there is no file.
Result<std::optional<SidecarVersion>> stat_version(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<SidecarVersion>();
    return err(errno_text());
  }
  SidecarVersion v;
  v.size = static_cast<std::uint64_t>(st.st_size);
  v.mtime_sec = st.st_mtim.tv_sec;
  v.mtime_nsec = st.st_mtim.tv_nsec;
  return std::optional<SidecarVersion>(v);
}

// The file's bytes with the version they were read at. A file that changes
// while it is read is read again.
struct ReadBack {
  std::optional<std::string> bytes;
  std::optional<SidecarVersion> version;
};

Result<ReadBack> read_with_version(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    auto before = stat_version(path);
    if (!before) return err(before.error());
    auto bytes = read_file_if_present(path);
    if (!bytes) return err(bytes.error());
    auto after = stat_version(path);
    if (!after) return err(after.error());
    const bool steady = before->has_value() == after->has_value() &&
                        (!after->has_value() || (before->value().size == after->value().size &&
                                                 before->value().mtime_sec == after->value().mtime_sec &&
                                                 before->value().mtime_nsec == after->value().mtime_nsec));
    if (!bytes->has_value()) return ReadBack{};
    if (steady || attempt >= 3) {
      ReadBack r;
      r.version = after->value_or(SidecarVersion{});
      r.version->size = (*bytes)->size();
      r.version->hash = sidecar_content_hash(**bytes);
      r.bytes = std::move(*bytes);
      return r;
    }
  }
}

}  // namespace

std::uint64_t sidecar_content_hash(std::string_view bytes) { return digest64(bytes); }

nlohmann::json sidecar_version_to_json(const SidecarVersion& v) {
  char mtime[48];
  std::snprintf(mtime, sizeof mtime, "%" PRId64 ".%09" PRId64, v.mtime_sec, v.mtime_nsec);
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, v.hash);
  return nlohmann::json{{"size", v.size}, {"mtime", mtime}, {"hash", hash}};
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
  const std::string m = mtime->get<std::string>();
  const std::string h = hash->get<std::string>();
  long long sec = 0;
  long long nsec = 0;
  unsigned long long hv = 0;
  int used = 0;
  if (std::sscanf(m.c_str(), "%lld.%lld%n", &sec, &nsec, &used) != 2 || used != static_cast<int>(m.size())) {
    return err(bad);
  }
  if (h.size() != 16 || std::sscanf(h.c_str(), "%16llx%n", &hv, &used) != 1 || used != 16) return err(bad);
  v.mtime_sec = sec;
  v.mtime_nsec = nsec;
  v.hash = hv;
  return std::optional<SidecarVersion>(v);
}

Result<VersionedAnnot> read_annot_versioned(const std::string& pdf_path) {
  if (contains_nul(pdf_path)) return err(kNulInPathText);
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
  if (contains_nul(pdf_path)) return err(kNulInPathText);
  const std::string path = sidecar_path(pdf_path);
  auto now = stat_version(path);
  if (!now) return err(now.error());
  // A file that is gone is written again: this side still holds its records.
  const bool same_stamp = now->has_value() && expected && now->value().size == expected->size &&
                          now->value().mtime_sec == expected->mtime_sec &&
                          now->value().mtime_nsec == expected->mtime_nsec;
  if (now->has_value() && !same_stamp) {
    auto read = read_with_version(path);
    if (!read) return err(kChangedUnreadable + read.error());
    if (read->bytes && !(expected && read->version->hash == expected->hash && read->version->size == expected->size)) {
      auto theirs = annot_file_from_text(*read->bytes);
      if (!theirs) return err(kChangedUnreadable + theirs.error());
      bring_to_current_shape(theirs.value());
      CheckedWrite answer;
      answer.changed = VersionedAnnot{std::move(theirs.value()), read->version};
      return answer;
    }
  }
  const SaveText save(payload);
  const std::string& text = save.text();
  if (auto w = write_file_atomic(path, text); !w) return err(w.error());
  auto after = stat_version(path);
  if (!after) return err(after.error());
  SidecarVersion v = after->value_or(SidecarVersion{});
  v.size = text.size();
  v.hash = sidecar_content_hash(text);
  CheckedWrite answer;
  answer.written = v;
  return answer;
}

}  // namespace quorvel
