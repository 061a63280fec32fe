// What the command handlers need from the desktop shell. The shell implements
// it over GTK; unit tests pass a fake. Nothing here may include a GTK header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace quorvel {

class Platform {
 public:
  virtual ~Platform() = default;

  // The user's home folder (HOME), and the application's data folder
  // ($XDG_DATA_HOME/<bundle identifier>, falling back to ~/.local/share/...).
  virtual std::filesystem::path home_dir() const = 0;
  virtual std::filesystem::path app_data_dir() const = 0;

  // Decodes an encoded image (PNG, JPEG, ...) and puts it on the system
  // clipboard. Called on a worker thread, never on the main thread.
  virtual Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded) = 0;

  // Shows `path` in the system file browser, selected where the browser allows it.
  virtual Result<void> reveal_in_file_browser(const std::filesystem::path& path) = 0;

  // True when the save dialog returned exactly this path during this run.
  virtual bool save_path_was_chosen(const std::filesystem::path& path) const = 0;

  // Runs `task` on the main thread soon; safe to call from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
};

}  // namespace quorvel
