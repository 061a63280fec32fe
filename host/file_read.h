// Reading whole files into memory, with a size limit so that a huge or endless
// file gives an error instead of exhausting memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace quorvel {

// The most a sidecar or the global groups file may hold; far above any real
// one, it only keeps a runaway file from filling memory.
inline constexpr std::uint64_t kMaxStoredFileBytes = 256ull << 20;  // 256 MiB

// The size limit as people read it: "1 GiB", "256 MiB", "512 KiB" or "100 bytes".
std::string describe_byte_count(std::uint64_t bytes);

inline constexpr const char* kUnknownSizeText =
    "the file's size cannot be known: it reports 0 bytes but has content (a pseudo-file such as those under /proc)";

// Reads everything from the open descriptor `fd` (which stays open). More than
// `max_bytes` bytes fail with "file is larger than <limit>"; a regular file
// that reports a size of 0 but has content fails with kUnknownSizeText; read
// failures answer the system's description.
Result<std::vector<std::uint8_t>> read_fd_whole(int fd, std::uint64_t max_bytes);

// Opens `path` (following links) and reads it whole as above. A failure to open
// answers the system's description ("No such file or directory", "Is a
// directory", ...); anything else that is not a regular file (a device, a named
// pipe, a socket) is refused before it is opened: "not a regular file: a device".
Result<std::vector<std::uint8_t>> read_file_whole(const std::string& path, std::uint64_t max_bytes);

// Reading a file that may not be there yet (sidecars, the global groups file):
// the file's bytes, or nothing when the path (followed through symbolic links)
// does not exist. Any other failure to open or read the file, such as a folder
// or a named pipe in its place, a denied permission or more than kMaxStoredFileBytes, is an
// error as above: such a file may hold data that a later write must not replace.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// The system's description of the current errno.
std::string errno_text();

}  // namespace quorvel
