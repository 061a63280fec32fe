// Where the application keeps its own files.
#pragma once

#include <filesystem>
#include <vector>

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

// Where the application's own files lie, relative to the folder of its
// executable `exe_dir`, in the order they are tried: beside it (the build
// folder), then in <prefix>/lib/quorvel of an installation with the
// executable in <prefix>/bin.
std::vector<std::filesystem::path> own_file_places(const std::filesystem::path& exe_dir,
                                                   const std::filesystem::path& relative);

// The folder of the running executable, symbolic links resolved; empty when
// it cannot be known.
std::filesystem::path own_executable_dir();

}  // namespace quorvel
