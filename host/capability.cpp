/*
 * Decides what a page may reach. It splits "plugin:<facility>|<command>" names and looks them up
 * in a fixed table of granted commands. It narrows the child-process execute command to one
 * argument shape. It checks that a page address and any Origin header belong to the app's origin
 * or, with the development flag, to the development server's. All the address checks rest on one
 * prefix test, at_origin, and ipc_request_allowed combines page_uri_ours with the header check.
 */
#include "host/capability.h"

#include <array>
#include <string_view>

#include "host/config.h"

namespace quorvel {

namespace {

// Holds views of string literals, which are compared as exact, case-sensitive text.
struct Grant {
  std::string_view facility;
  std::initializer_list<std::string_view> commands;
};

// The granted commands, facility by facility. Everything else is refused:
// the whole file-system facility, the child-process facility's spawn, kill,
// open and stdin_write, every window and web-view command that changes them
// (other than the two drag actions), and the app facility's hide, show, theme,
// dock, default-window-icon and data-store commands.
const Grant kGrants[] = {
    {"app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "text",
      "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon"}},
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
      "theme", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
      "internal_toggle_maximize", "start_dragging"}},
    {"dialog", {"message", "open", "save"}},
    {"clipboard", {"read_image"}},
    {"process", {"execute"}},
};

}  // namespace

// The first '|' splits, so "plugin:a|b|c" gives facility "a" and command "b|c". "plugin:|open"
// (bar at 0), "plugin:dialog|" (bar last) and "plugin:dialog" (no bar) give nothing.
std::optional<PluginName> parse_plugin_name(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  name.remove_prefix(kPluginPrefix.size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return PluginName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

bool plugin_command_granted(const PluginName& name) {
  // Scans every row rather than stopping at the first row with the same facility; since the match
  // is exact, "Dialog" finds no row.
  for (const auto& g : kGrants) {
    if (g.facility != name.facility) continue;
    for (auto c : g.commands)
      if (c == name.command) return true;
  }
  return false;
}

bool execute_in_scope(const nlohmann::json& args) {
  if (!args.is_object()) return false;
  auto program = args.find("program");
  auto list = args.find("args");
  auto sidecar = args.find("sidecar");
  // All three keys must be present, sidecar must equal true, and args must equal the one-element
  // array, so the bare string "serve" or ["serve","--x"] is refused; other keys are not looked at.
  if (program == args.end() || *program != "binaries/ollama") return false;
  if (sidecar == args.end() || *sidecar != true) return false;
  return list != args.end() && *list == nlohmann::json::array({"serve"});
}

namespace {

// Whether `uri` lies at `origin`: the origin must not be the start of a
// longer host ("localhost.evil") or carry another port or a user part.
bool at_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

}  // namespace

bool app_uri_served(std::string_view uri) { return at_origin(uri, config::kAppOrigin); }

bool page_uri_ours(std::string_view uri, bool development) {
  return at_origin(uri, config::page_origin(development));
}

bool ipc_request_allowed(bool from_main_view, std::string_view page_uri, const char* origin_header, bool development) {
  if (!from_main_view || !page_uri_ours(page_uri, development)) return false;
  // A null pointer means the request had no Origin header, and it passes; a header holding the
  // text "null" is compared like any other and refused.
  return origin_header == nullptr || std::string_view(origin_header) == config::page_origin(development);
}

std::string not_allowed_text(std::string_view name) {
  return std::string(name) + " not allowed";
}

std::string not_available_text(std::string_view name) {
  return std::string(name) + " is not available";
}

}  // namespace quorvel
