/*
 * Lists the supported documents directly inside one folder and serves the host's other file
 * commands. list_documents reads the folder's entries, keeps each regular file whose extension
 * gets a kind from doc_kind_for_name, and sorts the result by path. list_pdfs filters that
 * listing, and doc_entries_to_text turns a listing into JSON for the page. write_file writes only
 * a path that the platform reports as chosen in a save dialog. Each command that takes a path
 * checks it for an embedded NUL first, because the C calls would stop reading at that byte.
 */
#include "frame/file_commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/file_read.h"
#include "host/fsutil.h"
#include "host/paths.h"
#include "host/utf8.h"

namespace quorvel {
namespace fs = std::filesystem;

// Uses the last dot, so "a.tar.md" reads as "md". A dot at index 0 means a hidden name with no
// other dot, such as ".md", which has no extension. "report." gives an empty extension, which
// matches no kind.
std::optional<std::string> doc_kind_for_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(file_name.substr(dot + 1));
  // An extension whose bytes fail the UTF-8 check gets no kind.
  if (!is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    // Lowers only ASCII letters; any other byte stays as it is and so can never match a kind.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "pdf") return "pdf";
  if (ext == "md" || ext == "markdown") return "markdown";
  if (ext == "txt" || ext == "text") return "text";
  if (ext == "docx") return "docx";
  return std::nullopt;
}

Result<std::vector<DocEntry>> list_documents(const std::string& dir) {
  if (contains_nul(dir)) return err(kNulInPathText);
  DIR* d = ::opendir(dir.c_str());
  // Returns the system's message for errno, for example "Not a directory" when dir is a regular
  // file.
  if (d == nullptr) return err(errno_text());

  std::vector<DocEntry> out;
  for (;;) {
    // readdir answers null both at the end and on an error; only errno tells.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      if (errno != 0) {
        // The message is copied before closedir runs, because closedir may change errno.
        std::string e = errno_text();
        ::closedir(d);
        return err(e);
      }
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The full path is what gets listed, and also what stat checks.
    const std::string full = (fs::path(dir) / std::string(name)).string();
    struct stat st{};
    // stat follows links, so a link to a regular file is listed under its own name. A broken link,
    // a subfolder or a failing stat is skipped, and subfolders are never descended into.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto kind = doc_kind_for_name(name);
    // The full path must also pass the UTF-8 check, since nlohmann's dump throws on a string that
    // is not valid UTF-8 when the listing is later written as JSON.
    if (!kind || !is_valid_utf8(full)) continue;
    out.push_back(DocEntry{full, *kind});
  }
  ::closedir(d);

  // readdir gives no fixed order. std::string compares bytes as unsigned char, so "10.txt" sorts
  // before "9.txt" and "B.pdf" sorts before "a.md".
  std::stable_sort(out.begin(), out.end(), [](const DocEntry& a, const DocEntry& b) { return a.path < b.path; });
  return out;
}

Result<std::vector<std::string>> list_pdfs(const std::string& dir) {
  auto docs = list_documents(dir);
  if (!docs) return err(docs.error());
  std::vector<std::string> out;
  for (const DocEntry& e : *docs) {
    // Filtering keeps the byte order of the listing.
    if (e.kind == "pdf") out.push_back(e.path);
  }
  return out;
}

Result<void> write_file(const Platform& platform, const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (contains_nul(path)) return err(kNulInPathText);
  // An unchosen path is refused before anything on disk is touched.
  if (!platform.save_path_was_chosen(path)) {
    return err("write_file refused: " + path + " was not chosen in a save dialog");
  }
  // Reads the bytes as chars in place, without copying them.
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return write_file_atomic(path, data);
}

std::vector<bool> check_paths(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    struct stat st{};
    // A path containing NUL counts as absent. The empty string and a broken link also give false,
    // because stat fails on them.
    out.push_back(!contains_nul(p) && ::stat(p.c_str(), &st) == 0);
  }
  return out;
}

Result<void> reveal_in_finder(Platform& platform, const std::string& path) {
  if (contains_nul(path)) return err(kNulInPathText);
  struct stat st{};
  // Only a path that exists reaches the platform.
  if (::stat(path.c_str(), &st) != 0) return err("path does not exist: " + path);
  return platform.reveal_in_file_browser(path);
}

Result<std::string> clipboard_doc_path(const Platform& platform) {
  // Errors from usable_home, such as an unset HOME, are passed through as they are.
  auto home = usable_home(platform.home_dir());
  if (!home) return err(home.error());
  // Only the name: the folder is made when a pasted image is first written
  // into its clip folder (write_clip makes the folders it needs).
  return utf8_lossy((*home / ".quorvel" / "clipboard").string());
}

std::string doc_entries_to_text(const std::vector<DocEntry>& entries) {
  // ordered_json keeps insertion order, so "path" comes before "kind"; plain json would sort the
  // keys and put "kind" first.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const DocEntry& e : entries) {
    nlohmann::ordered_json item;
    item["path"] = e.path;
    item["kind"] = e.kind;
    list.push_back(std::move(item));
  }
  // dump() with no indent writes compact text, and an empty listing gives "[]".
  return list.dump();
}

}  // namespace quorvel
