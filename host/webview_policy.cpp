/*
 * Decides what the web view may do from parsed addresses alone. parse turns a URI into a scheme
 * and host in lower case, a path and a port, and the navigation and browser checks compare those
 * fields without looking at query or fragment. The menu and CPU-painting choices are plain lookups
 * with no shared state.
 */
#include "host/webview_policy.h"

#include <glib.h>

#include <string>

#include "host/config.h"

namespace quorvel {

namespace {

struct PageAddress {
  std::string scheme, host, path;
  // Stays -1, as GLib reports it, when the address names no port, so two addresses without ports
  // compare equal.
  int port = -1;
  bool valid = false;
};

PageAddress parse(std::string_view uri) {
  PageAddress a;
  GUri* u = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!u) return a;
  a.scheme = g_uri_get_scheme(u) ? g_uri_get_scheme(u) : "";
  a.host = g_uri_get_host(u) ? g_uri_get_host(u) : "";
  a.path = g_uri_get_path(u) ? g_uri_get_path(u) : "";
  a.port = g_uri_get_port(u);
  g_uri_unref(u);
  for (auto& c : a.scheme) c = static_cast<char>(g_ascii_tolower(c));
  for (auto& c : a.host) c = static_cast<char>(g_ascii_tolower(c));
  // The page is served for "/" and for its own file name alike.
  if (a.path.empty() || a.path == "/") a.path = "/" + std::string(config::kWindowContent);
  a.valid = true;
  return a;
}

}  // namespace

bool app_navigation_allowed(std::string_view current, std::string_view target, bool development) {
  // The page's scheme and port: the app's own, or the development server's.
  const PageAddress page = parse(config::page_origin(development));
  const auto at_page_origin = [&](const PageAddress& a) {
    return a.valid && a.scheme == page.scheme && a.port == page.port;
  };
  const PageAddress to = parse(target);
  if (!at_page_origin(to)) return false;
  const PageAddress from = parse(current);
  if (!at_page_origin(from)) {
    // The first load: only the app's own page.
    return to.host == "localhost" && to.path == "/" + std::string(config::kWindowContent);
  }
  // Query and fragment are never compared, so index.html?x=1#y may reload as index.html; a
  // different host or path, such as /notes.md, is refused.
  return to.host == from.host && to.path == from.path;
}

bool opens_in_system_browser(std::string_view target, bool user_gesture) {
  if (!user_gesture) return false;
  const PageAddress to = parse(target);
  return to.valid && (to.scheme == "http" || to.scheme == "https") && !to.host.empty();
}

bool menu_item_kept(MenuItemRole role, bool developer_tools) {
  switch (role) {
    case MenuItemRole::Editing:
    case MenuItemRole::Separator:
      return true;
    case MenuItemRole::Developer:
      return developer_tools;
    case MenuItemRole::Navigation:
    case MenuItemRole::Media:
    case MenuItemRole::Other:
      return false;
  }
  // Reached only for a value outside the listed roles.
  return false;
}

bool paint_on_cpu(const char* user_choice, const std::filesystem::path& dri_dir) {
  // Any set value other than "1", the empty string included, means GPU painting.
  if (user_choice) return std::string_view(user_choice) == "1";
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop at once, so the answer is CPU
  // painting.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

}  // namespace quorvel
