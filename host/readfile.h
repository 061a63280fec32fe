// Reading a whole file that may not be there yet (sidecars, the global groups
// file): only its absence counts as "nothing stored".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace quorvel {

// The file's bytes; nothing when the path (followed through symbolic links)
// does not exist. Any other failure to look at or read the file, such as a
// folder in its place or a denied permission, is the system's description of
// it: such a file may hold data that a later write must not replace.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

}  // namespace quorvel
