// The global groups file: "groups.json" in the folder ".lectern" of the
// user's home, a list of group records in the indented layout.
#pragma once

#include <filesystem>
#include <vector>

#include "host/platform.h"
#include "host/result.h"
#include "store/records.h"

namespace quorvel {

// The file's path; creates ".lectern" (and missing parents) when needed.
Result<std::filesystem::path> global_groups_path(const Platform& platform);

// The group list; an empty list when there is no file.
Result<std::vector<GroupMeta>> read_global_groups(const Platform& platform);

// Replaces the file with `groups`, whole or not at all.
Result<void> write_global_groups(const Platform& platform, const std::vector<GroupMeta>& groups);

}  // namespace quorvel
