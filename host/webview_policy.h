// What the web view may do on its own, decided without a display: which main
// frame navigations inside the app's scheme go ahead, and which context menu
// items it offers.
#pragma once

#include <filesystem>
#include <string_view>

#include "host/config.h"

namespace quorvel {

// A main-frame navigation to `target` while the view shows `current`. Inside
// the app's scheme only the page itself may load again (another query or
// fragment, a reload); any other address of the scheme is refused. With no
// page of the app's scheme shown yet (the first load) the app's page loads.
// A development build holds the development server's origin to the same rules
// in place of the app's scheme.
bool app_navigation_allowed(std::string_view current, std::string_view target,
                            bool development = config::kDevelopmentBuild);

// Whether a link the page asks to follow (a navigation or a new window, as
// `window.open` asks) to `target` leaves the app for the system's browser:
// only a well-formed http(s) address, and only on the user's own click.
// Nothing else ever leaves, and outside the app's scheme nothing loads in
// the window.
bool opens_in_system_browser(std::string_view target, bool user_gesture);

// The web view's own context menu items, by what they do.
enum class MenuItemRole {
  Editing,     // copy, cut, paste, delete, select all, spelling, input methods
  Navigation,  // back, forward, stop, reload, open or download a link or media
  Media,       // play, pause, mute, controls, loop, full screen
  Developer,   // inspect element
  Separator,
  Other,       // actions of the page's own menu, unknown items
};

// True when an item of this role stays in the menu. Developer items stay only
// when the developer tools are enabled.
bool menu_item_kept(MenuItemRole role, bool developer_tools);

// Whether the web view should paint on the CPU. Without a GPU render node in
// `dri_dir` the system's GL is Mesa's software rasteriser, and the web view's
// GPU painting then spends most of the window's first second compiling
// shaders through it. A choice the user made in the environment
// (`user_choice`, the value of WEBKIT_SKIA_ENABLE_CPU_RENDERING, or null)
// stands either way; the caller only sets the variable when it is unset.
bool paint_on_cpu(const char* user_choice, const std::filesystem::path& dri_dir);

}  // namespace quorvel
