// Where the application keeps its own files.
#pragma once

#include <filesystem>

#include "host/result.h"

namespace quorvel {

// $<xdg variable>/<bundle identifier>, falling back to <home>/<fallback>/<bundle
// identifier> when the variable is unset, empty or not absolute.
std::filesystem::path xdg_app_dir(const char* xdg_value, const std::filesystem::path& home,
                                  const std::filesystem::path& fallback);

// The user's home: $HOME, else the password database's entry.
std::filesystem::path user_home();

// The home folder as the commands that keep files there need it: set and
// valid Unicode, else the error text.
Result<std::filesystem::path> usable_home(const std::filesystem::path& home);

}  // namespace quorvel
