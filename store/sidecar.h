// A document's sidecar file ("<document path>.annot.json"): the two commands
// that move it between disk and page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/result.h"
#include "store/records.h"

namespace quorvel {

// The sidecar's path: the document's path as given with ".annot.json" appended.
std::string sidecar_path(const std::string& pdf_path);

// Reads the sidecar of `pdf_path`, in the current form (an object) or the
// legacy form (a list of snippets), brought to the current shape: legacy
// `group` members moved into `groups`, and every group id the snippets use
// present in the group list. No sidecar: the empty file. Any other failure to
// reach or read the file, or content that is not a sidecar: the error text.
Result<AnnotFile> read_annot(const std::string& pdf_path);

// Replaces the sidecar with `payload`, in the indented layout, whole or not at
// all. A symbolic link at the sidecar's path is written through only when the
// file it names exists in the document's folder (or below it); any other link
// is refused with a text saying where it leads, and nothing is written.
// Every sidecar command refuses an empty or relative document path.
Result<void> write_annot(const std::string& pdf_path, const AnnotFile& payload);

// The records of a sidecar's text, in the current form (an object) or the
// legacy form (a list of snippets), not yet brought to the current shape. When
// neither reads, the legacy reading's error stands: a current-form file with a
// fault inside reports that a list was expected.
Result<AnnotFile> annot_file_from_text(const std::string& text);

// What a sidecar on disk was when it was last read or written: its size, its
// modification time, its inode and change time, and a hash of its bytes. A
// save compares the file with the version it expects; only when size, times
// or inode differ are the bytes read again and their hash compared.
struct SidecarVersion {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t hash = 0;
  std::uint64_t ino = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;

  bool operator==(const SidecarVersion&) const = default;
};

// The hash of a sidecar's bytes, as a version holds it.
std::uint64_t sidecar_content_hash(std::string_view bytes);

// The version as the page keeps it: {"size", "mtime", "hash", "ino",
// "ctime"}, the times as "<seconds>.<nanoseconds>" and the hash as 16 hex
// digits. The page treats it
// as opaque and sends it back unchanged.
nlohmann::json sidecar_version_to_json(const SidecarVersion& v);
// Null is no version (no file expected); anything else that is not a version
// is an error.
Result<std::optional<SidecarVersion>> sidecar_version_from_json(const nlohmann::json& j);

// A sidecar as `read_annot` answers it, with the version read; no version
// when there is no file.
struct VersionedAnnot {
  AnnotFile file;
  std::optional<SidecarVersion> version;
};
Result<VersionedAnnot> read_annot_versioned(const std::string& pdf_path);

// A save that expects the sidecar to be as it was at `expected` (nothing
// expected: no file). When it is, or when the file is gone, the payload is
// written and the new version answered. When another program changed it
// meanwhile, nothing is written and the file as it now stands is answered,
// for the page to merge and save again. A changed file that cannot be read
// as a sidecar is an error and stays as it is. The new file takes the place
// of the checked one in one exchange, and what it took the place of is
// checked again: a file another program put there in between is put back
// and answered as changed.
struct CheckedWrite {
  std::optional<SidecarVersion> written;
  std::optional<VersionedAnnot> changed;
};
Result<CheckedWrite> write_annot_checked(const std::string& pdf_path, const AnnotFile& payload,
                                         const std::optional<SidecarVersion>& expected);

// The in-memory migration `read_annot` applies; exposed for its tests.
void bring_to_current_shape(AnnotFile& f);

}  // namespace quorvel
