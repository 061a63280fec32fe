// The host's folder and file commands: listing the documents of a folder,
// writing a file the user chose in a save dialog, checking which paths exist,
// showing a file in the file browser and naming the pasted-clips document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"
#include "host/result.h"

namespace quorvel {

// One listed document: its full path and its kind ("pdf", "markdown", "text"
// or "docx").
struct DocEntry {
  std::string path;
  std::string kind;
  bool operator==(const DocEntry&) const = default;
};

// The kind a file name lists as, from its extension (the part after the last
// dot, none when there is no dot or the only dot is the first character),
// compared without regard to ASCII letter case; none for other files.
std::optional<std::string> doc_kind_for_name(std::string_view file_name);

// The supported documents directly inside `dir` (regular files after following
// links), sorted by the bytes of their paths.
Result<std::vector<DocEntry>> list_documents(const std::string& dir);

// The paths of the "pdf" entries of list_documents(dir), in the same order.
Result<std::vector<std::string>> list_pdfs(const std::string& dir);

// Replaces the file at `path` whole or not at all. Only a path that the save
// dialog returned during this run is written.
Result<void> write_file(const Platform& platform, const std::string& path, const std::vector<std::uint8_t>& bytes);

// For each path, in order: whether it exists (following links; file or folder).
std::vector<bool> check_paths(const std::vector<std::string>& paths);

// Shows an existing path in the system file browser.
Result<void> reveal_in_finder(Platform& platform, const std::string& path);

// The pasted-clips pseudo document: "clipboard" inside "~/.quorvel". Creates
// the folder "~/.quorvel" (never a file named clipboard).
Result<std::string> clipboard_doc_path(const Platform& platform);

// The compact JSON of a listing: [{"path":...,"kind":...},...].
std::string doc_entries_to_text(const std::vector<DocEntry>& entries);

}  // namespace quorvel
