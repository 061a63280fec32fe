// File helpers shared by every command that writes: whole-or-nothing writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.h"

namespace quorvel {

// Writes `bytes` to `target` whole or not at all: the data goes to a temporary
// file in the target's folder, is flushed to disk, and is then renamed over the
// target. A symbolic link at the target is followed, so the file it points to
// is replaced and the link itself stays. On failure the target is unchanged and
// the temporary file is removed; the error text is the system's description.
// The file keeps the permission bits of the one it replaces (a new one gets
// 0644), unless `mode` is given: then it has exactly those bits from the moment
// it is created, whatever the umask.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               std::optional<mode_t> mode = std::nullopt);

}  // namespace quorvel
