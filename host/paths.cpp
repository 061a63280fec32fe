/*
 * Works out where the application keeps its files: a per-user folder under an XDG variable or the
 * home folder, the home folder itself and whether it can be used, and the places of its own files
 * beside the executable or in an installation's lib folder.
 */
#include "host/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "host/config.h"
#include "host/utf8.h"

namespace quorvel {

std::filesystem::path xdg_app_dir(const char* xdg_value, const std::filesystem::path& home,
                                  const std::filesystem::path& fallback) {
  std::filesystem::path base;
  // A relative value is ignored rather than resolved against the working folder, so the data
  // folder does not move with where the app was started.
  if (xdg_value && *xdg_value && std::filesystem::path(xdg_value).is_absolute()) {
    base = xdg_value;
  } else {
    base = home / fallback;
  }
  return base / std::string(config::kBundleIdentifier);
}

std::filesystem::path user_home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

Result<std::filesystem::path> usable_home(const std::filesystem::path& home) {
  if (home.empty()) return err("environment variable HOME is not set");
  if (!is_valid_utf8(home.string())) return err("environment variable HOME is not valid unicode");
  return home;
}

std::vector<std::filesystem::path> own_file_places(const std::filesystem::path& exe_dir,
                                                   const std::filesystem::path& relative) {
  if (exe_dir.empty()) return {};
  // With exe_dir /opt/q/bin and relative "x", the places are /opt/q/bin/x and then
  // /opt/q/lib/quorvel/x.
  return {exe_dir / relative, exe_dir.parent_path() / "lib" / "quorvel" / relative};
}

std::filesystem::path own_executable_dir() {
  std::error_code ec;
  // The link names the running binary, so reading it resolves any links; if it cannot be read, the
  // path is empty and own_file_places then returns no places.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace quorvel
