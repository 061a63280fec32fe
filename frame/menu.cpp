/*
 * Holds the menu bar as one table that is built once, on first use, and hands it to the shell.
 * Each shortcut in the table is parsed by parse_shortcut while the table is built, and a malformed
 * one throws, so a bad entry fails as soon as app_menu_bar first runs. Own items carry an id for
 * the page, standard items carry a system action, and separators carry neither. install_app_menu
 * gives the shell the bar along with a listener, and that listener forwards each selected id to
 * the page as an "app-menu" event through forward_menu_event.
 */
#include "frame/menu.h"

#include <cctype>
#include <stdexcept>

#include "host/config.h"

namespace quorvel {

namespace {

// The key part of a shortcut as its keysym name.
std::string keysym_of(const std::string& key) {
  // A single character maps to a keysym name: a letter becomes lower case, a digit stays as it is,
  // five punctuation marks get their names, and anything else is unknown (empty).
  if (key.size() == 1) {
    // The cast to unsigned char keeps isalpha and isdigit defined for bytes above 127.
    const unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return key;
    switch (c) {
      case '=': return "equal";
      case '-': return "minus";
      case '+': return "plus";
      case '[': return "bracketleft";
      case ']': return "bracketright";
      default: return {};
    }
  }
  // "F" followed by one or two digits, from "F1" to "F99", passes through unchanged. "F1x" is
  // rejected, while a lone "F" is handled as the letter "f".
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    for (size_t i = 1; i < key.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return {};
    return key;
  }
  return {};
}

// The item's shortcut from its written form; a malformed one is a fault of
// the table itself.
void set_shortcut(MenuItem& item, const char* shortcut, bool bound) {
  // With no shortcut, has_shortcut and bound both stay false.
  if (!shortcut) return;
  auto parsed = parse_shortcut(shortcut);
  // Throws because the table is part of the code, so a bad entry is caught the first time the bar
  // is built.
  if (!parsed) throw std::logic_error("menu table: " + parsed.error());
  item.has_shortcut = true;
  item.shortcut = *parsed;
  item.bound = bound;
}

// An own item's id is what the page receives when the item is selected.
MenuItem own(std::string id, std::string label, const char* shortcut = nullptr, bool bound = false) {
  MenuItem item;
  item.kind = MenuItem::Kind::Own;
  item.id = std::move(id);
  item.label = std::move(label);
  set_shortcut(item, shortcut, bound);
  return item;
}

MenuItem standard(StandardAction action, std::string label, const char* shortcut = nullptr, bool bound = false) {
  MenuItem item;
  item.kind = MenuItem::Kind::Standard;
  item.action = action;
  item.label = std::move(label);
  set_shortcut(item, shortcut, bound);
  return item;
}

// A default MenuItem already has the Separator kind.
MenuItem separator() { return MenuItem{}; }

// These name the bound flag so each table row reads as bound or shown-only.
constexpr bool kBound = true;
constexpr bool kShownOnly = false;

std::vector<Menu> build_bar() {
  const std::string product(config::kProductName);
  // The product's menu keeps About and Quit; Services, Hide, Hide Others and
  // Show All have no counterpart here.
  Menu app{product,
           {
               standard(StandardAction::About, "About " + product),
               separator(),
               standard(StandardAction::Quit, "Quit " + product, "CmdOrCtrl+Q", kBound),
           }};
  Menu file{"File",
            {
                own("file_open", "Open File\u2026", "CmdOrCtrl+O", kBound),
                own("file_open_folder", "Open Folder\u2026", "CmdOrCtrl+Shift+O", kBound),
                separator(),
                own("file_summary", "Summary\u2026"),
                own("file_export_summary", "Export Summary as HTML\u2026"),
                separator(),
                standard(StandardAction::CloseWindow, "Close Window"),
            }};
  Menu workspace{"Workspace",
                 {
                     own("ws_new", "New Workspace", "CmdOrCtrl+N", kBound),
                     own("ws_rename", "Rename Active Workspace\u2026"),
                     own("ws_close", "Close Active Workspace", "CmdOrCtrl+W", kBound),
                     separator(),
                     own("ws_next", "Next Workspace", "CmdOrCtrl+]", kBound),
                     own("ws_prev", "Previous Workspace", "CmdOrCtrl+[", kBound),
                     separator(),
                     own("ws_clear", "Clear Files in Workspace"),
                     separator(),
                     own("ws_cycle_theme", "Cycle Theme", "CmdOrCtrl+T", kBound),
                 }};
  Menu groups{"Groups",
              {
                  own("groups_template", "Apply Template\u2026"),
                  own("groups_from_workspace", "Import from Another Workspace\u2026"),
                  own("groups_import_file", "Import from JSON File\u2026"),
                  own("groups_export", "Export Groups as JSON\u2026"),
                  separator(),
                  own("groups_toggle_panel", "Toggle Groups Panel"),
              }};
  // The page's own keys (undo, find, zoom, sidebar, maximise) and the web
  // view's editing keys are shown, not bound.
  Menu edit{"Edit",
            {
                own("edit_undo", "Undo", "CmdOrCtrl+Z", kShownOnly),
                separator(),
                standard(StandardAction::Cut, "Cut", "CmdOrCtrl+X", kShownOnly),
                standard(StandardAction::Copy, "Copy", "CmdOrCtrl+C", kShownOnly),
                standard(StandardAction::Paste, "Paste", "CmdOrCtrl+V", kShownOnly),
                standard(StandardAction::SelectAll, "Select All", "CmdOrCtrl+A", kShownOnly),
                separator(),
                own("edit_find", "Find in Document", "CmdOrCtrl+F", kShownOnly),
                own("edit_find_workspace", "Find in Workspace", "CmdOrCtrl+Shift+F", kShownOnly),
            }};
  Menu view{"View",
            {
                own("view_zoom_in", "Zoom In", "CmdOrCtrl+=", kShownOnly),
                own("view_zoom_out", "Zoom Out", "CmdOrCtrl+-", kShownOnly),
                own("view_zoom_fit", "Fit Width", "CmdOrCtrl+0", kShownOnly),
                separator(),
                own("view_toggle_sidebar", "Toggle Sidebar", "CmdOrCtrl+B", kShownOnly),
                own("view_maximize", "Maximize Snippets Pane", "CmdOrCtrl+Shift+M", kShownOnly),
                separator(),
                own("view_cycle_theme", "Cycle Theme"),
                own("view_help", "How To & Shortcuts"),
                separator(),
                standard(StandardAction::ToggleFullScreen, "Toggle Full Screen", "F11", kBound),
            }};
  // Built in this order; shown in bar order.
  return {std::move(app), std::move(file), std::move(edit), std::move(view), std::move(workspace), std::move(groups)};
}

}  // namespace

// Splits the text on '+' into modifiers and a final key. Example: "CmdOrCtrl++" first yields
// "CmdOrCtrl" with start set to 10. At start 10, the next '+' sits at start and is the last
// character, so it is taken as the key "+", which maps to "plus".
Result<MenuShortcut> parse_shortcut(const std::string& text) {
  MenuShortcut s;
  size_t start = 0;
  std::vector<std::string> parts;
  // "+" is a separator except as the last key ("CmdOrCtrl++").
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == start && plus + 1 == text.size()) plus = std::string::npos;
    if (plus == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return err("shortcut without a key: \"" + text + "\"");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // Both spellings set the same flag, so repeating a modifier only sets it again.
    if (parts[i] == "CmdOrCtrl" || parts[i] == "Ctrl") {
      s.ctrl = true;
    } else if (parts[i] == "Shift") {
      s.shift = true;
    } else {
      return err("unknown modifier \"" + parts[i] + "\" in \"" + text + "\"");
    }
  }
  // A multi-letter name such as "Enter" maps to no keysym and is rejected.
  s.key = keysym_of(parts.back());
  if (s.key.empty()) return err("unknown key \"" + parts.back() + "\" in \"" + text + "\"");
  return s;
}

const std::vector<Menu>& app_menu_bar() {
  // This function-local static is built on the first call, and its initialisation is thread-safe.
  // If build_bar throws, the static stays unbuilt and the next call tries again.
  static const std::vector<Menu> bar = build_bar();
  return bar;
}

std::vector<std::string> app_menu_ids() {
  std::vector<std::string> ids;
  // Only own items send ids; separators and standard items are skipped.
  for (const auto& menu : app_menu_bar())
    for (const auto& item : menu.items)
      if (item.kind == MenuItem::Kind::Own) ids.push_back(item.id);
  return ids;
}

void forward_menu_event(AppMenuHost& host, const std::string& id) {
  // The catch-all keeps an exception from emit (for example, a page that is gone) from escaping
  // into the shell's selection callback.
  try {
    host.emit("app-menu", nlohmann::json(id));
  } catch (...) {
    // an undelivered selection is dropped
  }
}

Result<void> install_app_menu(AppMenuHost& host) {
  // The listener captures a pointer rather than a copy, since the host is abstract. The host must
  // therefore outlive the listener it stores.
  AppMenuHost* target = &host;
  return host.set_menu_bar(app_menu_bar(), [target](const std::string& id) { forward_menu_event(*target, id); });
}

}  // namespace quorvel
