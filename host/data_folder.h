// Whether the app's data folder can be used before the app starts in it: the
// folder exists or can be made, the user can write in it, and the instance
// lock in it, when there is one, can be opened. The refusal is written for the
// user: it names the folder and what is wrong with it.
#pragma once

#include <filesystem>

#include "host/result.h"

namespace quorvel {

Result<void> check_data_folder(const std::filesystem::path& dir);

}  // namespace quorvel
