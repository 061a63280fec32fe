// Clip images: the picture of an image snippet, kept as a file of its own in a
// hidden folder beside its document. For paper.pdf and clip id a1 the file is
// .paper.pdf.clips/a1.png next to paper.pdf, and that relative text is the
// snippet's image path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"
#include "host/image_size.h"
#include "host/result.h"

namespace quorvel {

// The largest clip file that is read back.
inline constexpr std::uint64_t kMaxClipBytes = 256ull << 20;  // 256 MiB

// 1 to 64 characters, each an ASCII letter, an ASCII digit, "-" or "_".
bool is_valid_clip_id(std::string_view clip_id);

// The name of a document's clip folder: "." + file name + ".clips".
std::string clip_folder_name(std::string_view doc_file_name);

// Whether the folder of a clip's document must exist already. The clipboard's
// own document is a name only, in the app's data folder, which its first clip
// creates.
enum class DocumentFolder { MustExist, Create };

// Stores `bytes` as <clip folder>/<clip_id>.png beside the document, creating
// the clip folder (never the folders above it), replacing an earlier clip of
// that id whole or not at all. Answers the image path relative to the
// document's folder. The document path must be absolute; a document whose
// folder is missing is refused, unless `folder` says to create it.
Result<std::string> write_clip(const std::string& pdf_path, const std::string& clip_id,
                               const std::vector<std::uint8_t>& bytes,
                               DocumentFolder folder = DocumentFolder::MustExist);

// Turns an image path into the clip file's path. The image path must name a
// plain file directly inside the document's own clip folder ("." components
// aside); anything else is refused, so a sidecar can never point a command at
// another file.
Result<std::filesystem::path> resolve_clip(const std::string& pdf_path, const std::string& image_path);

// The clip file's bytes.
Result<std::vector<std::uint8_t>> read_clip(const std::string& pdf_path, const std::string& image_path);

// Removes the clip file. A clip that is already absent counts as removed; every
// other failure is reported. The clip folder stays.
Result<void> delete_clip(const std::string& pdf_path, const std::string& image_path);

inline constexpr const char* kClipboardImageTooLarge = "image too large to copy: more than 40 million pixels";
inline constexpr const char* kClipboardImageTooWide = "image too large to copy: more than 65535 pixels a side";
inline constexpr const char* kClipboardImageUnknown =
    "could not decode image: the format is not one of PNG, JPEG, WebP, TIFF, GIF, BMP or PNM";

// The refusal of a clipboard image of this declared size, or nothing.
std::optional<std::string> clipboard_size_problem(const ImageSize& size);

// Reads the clip and hands its encoded bytes to the system clipboard. An image
// whose header declares more than kMaxClipboardPixels, or more than
// kMaxImageSide pixels a side, is refused unread.
Result<void> copy_image_to_clipboard(Platform& platform, const std::string& pdf_path,
                                     const std::string& image_path);

}  // namespace quorvel
