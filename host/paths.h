// Where the application keeps its own files.
#pragma once

#include <filesystem>

namespace quorvel {

// $<xdg variable>/<bundle identifier>, falling back to <home>/<fallback>/<bundle
// identifier> when the variable is unset, empty or not absolute.
std::filesystem::path xdg_app_dir(const char* xdg_value, const std::filesystem::path& home,
                                  const std::filesystem::path& fallback);

// The user's home: $HOME, else the password database's entry.
std::filesystem::path user_home();

}  // namespace quorvel
