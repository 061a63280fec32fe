// The desktop shell over GTK 3 and WebKitGTK: the window "main", the app's
// scheme serving the embedded page, the ipc: command channel, host events,
// native dialogs, the clipboard and revealing files. The only code in the
// project that includes GTK or WebKit headers.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "frame/menu.h"
#include "host/assets.h"
#include "host/platform.h"
#include "host/result.h"

namespace quorvel {

class Router;

namespace shell {

class GtkShell final : public Platform, public AppMenuHost {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Connects to the display. False when there is none.
  bool init();

  // Shows in a dialog why the app cannot start (`problem`). With `recheck`,
  // which answers the problem still there or nothing, the dialog checks again
  // every second and offers to try again: true once nothing is in the way.
  // False when the user quits, or when there is no display to show it on.
  bool wait_for_start(const std::string& problem, std::function<std::optional<std::string>()> recheck);

  // Creates the window "main" with its web view loading the embedded page.
  Result<void> create_main_window(const EmbeddedAssets& assets, Router& router);

  // Runs the native event loop until the application quits.
  void run_loop();

  // Shows the window "main" and brings it to the front, as when the app is
  // launched again while it runs. False when there is no window any more or
  // the app is quitting.
  bool present_main_window();

  // Sends a host event to the page's listeners; a page that does not listen
  // yet never gets it.
  void emit(const std::string& event, const nlohmann::json& payload) override;

  // AppMenuHost: the menu bar above the web view, its accelerators on the
  // window.
  Result<void> set_menu_bar(const std::vector<Menu>& bar,
                            std::function<void(const std::string& id)> on_select) override;
  // The system actions of the standard menu items.
  void run_standard_action(StandardAction action);

  // Platform
  std::filesystem::path home_dir() const override;
  std::filesystem::path app_data_dir() const override;
  Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded) override;
  Result<void> reveal_in_file_browser(const std::filesystem::path& path) override;
  bool save_path_was_chosen(const std::filesystem::path& path) const override;
  void post_to_main(std::function<void()> task) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
}  // namespace quorvel
