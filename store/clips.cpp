#include "store/clips.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "host/file_read.h"
#include "host/fsutil.h"
#include "host/image_size.h"
#include "host/utf8.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidClipId = "invalid clip_id";
constexpr const char* kNoParentForWrite = "PDF has no parent directory";
constexpr const char* kNoFileNameForWrite = "PDF filename not utf8";
constexpr const char* kAbsoluteImagePath = "image_path must be relative to the source document";
constexpr const char* kDotDotImagePath = "image_path must not contain '..' segments";
constexpr const char* kNoParentForResolve = "source has no parent directory";
constexpr const char* kNoFileNameForResolve = "source has no file name";
constexpr const char* kOutsideClipFolder = "image_path must name a file in a clip folder beside the source document";
constexpr const char* kClipFolderIsLink = "the clip folder must not be a symbolic link";
constexpr const char* kNotRegularClip = "the clip file is not a regular file";
constexpr const char* kMissingDocumentFolder = "the document's folder does not exist: ";

// A document path taken apart lexically: its parent folder and its last name.
// "/docs/paper.pdf" -> "/docs", "paper.pdf"; "paper.pdf" -> "" (the working
// folder), "paper.pdf"; "/" and "" have no parent; "/docs/.." has a parent but
// no file name. Empty and interior "." components are ignored.
struct DocPathParts {
  bool has_parent = false;
  fs::path parent;
  std::optional<std::string> file_name;
};

DocPathParts split_doc_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> names;
  bool leading_dot = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == ".") {
      if (start == 0) leading_dot = true;
    } else if (!part.empty()) {
      names.push_back(part);
    }
    start = end + 1;
  }

  DocPathParts out;
  if (names.empty()) {
    // "", "/" have no parent; "." has the working folder as parent, no name.
    out.has_parent = leading_dot;
    return out;
  }
  const std::string_view last = names.back();
  names.pop_back();
  out.has_parent = true;
  std::string parent = absolute ? "/" : (leading_dot ? "." : "");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0 || (!parent.empty() && parent != "/")) parent += '/';
    parent += names[i];
  }
  out.parent = parent;
  if (last != "..") out.file_name = std::string(last);
  return out;
}

// Opens the clip folder itself, refusing a symbolic link in its place. Answers
// the descriptor, or -1 with errno set.
int open_clip_folder(const fs::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The error text after open_clip_folder failed.
std::string clip_folder_error(const fs::path& folder) {
  const int saved = errno;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kClipFolderIsLink;
  errno = saved;
  return errno_text();
}


// A clip folder's name: "." + a document's file name + ".clips". A document
// renamed outside the app keeps its images in the folder of its old name.
bool is_clip_folder_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".clips";
  return name.size() > kSuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

bool is_valid_clip_id(std::string_view clip_id) {
  if (clip_id.empty() || clip_id.size() > 64) return false;
  for (const char c : clip_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string clip_folder_name(std::string_view doc_file_name) {
  return "." + std::string(doc_file_name) + ".clips";
}

Result<std::string> write_clip(const std::string& pdf_path, const std::string& clip_id,
                               const std::vector<std::uint8_t>& bytes, DocumentFolder doc_folder) {
  if (!is_valid_clip_id(clip_id)) return err(kInvalidClipId);
  if (contains_nul(pdf_path)) return err(kNulInPathText);
  if (!is_absolute_path(pdf_path)) return err(kRelativeDocPathText);
  const DocPathParts doc = split_doc_path(pdf_path);
  if (!doc.has_parent) return err(kNoParentForWrite);
  if (!doc.file_name || !is_valid_utf8(*doc.file_name)) return err(kNoFileNameForWrite);

  const std::string folder_name = clip_folder_name(*doc.file_name);
  const fs::path folder = doc.parent / folder_name;
  std::error_code ec;
  if (doc_folder == DocumentFolder::Create) {
    fs::create_directories(doc.parent, ec);
    if (ec) return err(ec.message());
  } else if (struct stat doc_st{}; ::stat(doc.parent.c_str(), &doc_st) != 0) {
    if (errno == ENOENT) return err(std::string(kMissingDocumentFolder) + doc.parent.string());
    return err(errno_text());
  }
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return err(errno_text());

  const std::string file_name = clip_id + ".png";
  // Everything from here on happens relative to the opened clip folder, so a
  // folder or link swapped in meanwhile cannot redirect the write.
  Fd dir(open_clip_folder(folder));
  if (!dir.ok()) return err(clip_folder_error(folder));
  // Only a regular file (or nothing) may be replaced. A link planted after
  // this check is replaced by the rename, never followed.
  struct stat st{};
  if (::fstatat(dir.get(), file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return err(kNotRegularClip);
  } else if (errno != ENOENT) {
    return err(errno_text());
  }

  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = write_file_atomic_at(dir.get(), file_name, data); !written) return err(written.error());
  return folder_name + "/" + file_name;
}

Result<fs::path> resolve_clip(const std::string& pdf_path, const std::string& image_path) {
  if (contains_nul(pdf_path) || contains_nul(image_path)) return err(kNulInPathText);
  if (!is_absolute_path(pdf_path)) return err(kRelativeDocPathText);
  if (!image_path.empty() && image_path.front() == '/') return err(kAbsoluteImagePath);

  // Components of the image path; "." components are ignored.
  std::vector<std::string_view> parts;
  bool empty_part = false;
  const std::string_view path(image_path);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return err(kDotDotImagePath);
    if (part.empty()) {
      empty_part = true;
    } else if (part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  const DocPathParts doc = split_doc_path(pdf_path);
  if (!doc.has_parent) return err(kNoParentForResolve);
  if (!doc.file_name) return err(kNoFileNameForResolve);

  if (empty_part || parts.size() != 2 || !is_clip_folder_name(parts[0])) return err(kOutsideClipFolder);
  return doc.parent / std::string(parts[0]) / std::string(parts[1]);
}

Result<std::vector<std::uint8_t>> read_clip(const std::string& pdf_path, const std::string& image_path) {
  auto file = resolve_clip(pdf_path, image_path);
  if (!file) return err(file.error());

  Fd dir(open_clip_folder(file->parent_path()));
  if (!dir.ok()) return err(clip_folder_error(file->parent_path()));
  Fd fd(::openat(dir.get(), file->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return err(errno == ELOOP ? std::string(kNotRegularClip) : errno_text());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return err(errno_text());
  if (!S_ISREG(st.st_mode)) return err(kNotRegularClip);
  return read_fd_whole(fd.get(), kMaxClipBytes);
}

Result<void> delete_clip(const std::string& pdf_path, const std::string& image_path) {
  auto file = resolve_clip(pdf_path, image_path);
  if (!file) return err(file.error());

  Fd dir(open_clip_folder(file->parent_path()));
  if (!dir.ok()) {
    if (errno == ENOENT) return {};  // no clip folder: the clip is already gone
    return err(clip_folder_error(file->parent_path()));
  }
  const std::string name = file->filename().string();
  struct stat st{};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return err(errno_text());
  }
  if (!S_ISREG(st.st_mode)) return err(kNotRegularClip);
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return err(errno_text());
  }
  return {};
}

std::optional<std::string> clipboard_size_problem(const ImageSize& size) {
  if (size.width > kMaxImageSide || size.height > kMaxImageSide) return std::string(kClipboardImageTooWide);
  if (size.width * size.height > kMaxClipboardPixels) return std::string(kClipboardImageTooLarge);
  return std::nullopt;
}

Result<void> copy_image_to_clipboard(Platform& platform, const std::string& pdf_path,
                                     const std::string& image_path) {
  auto bytes = read_clip(pdf_path, image_path);
  if (!bytes) return err(bytes.error());
  // Refused from the size its header declares, before any pixel is decoded.
  if (auto size = encoded_image_size(*bytes)) {
    if (auto problem = clipboard_size_problem(*size)) return err(*problem);
  }
  return platform.copy_image_to_clipboard(*bytes);
}

}  // namespace quorvel
