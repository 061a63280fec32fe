// The native menu bar: one table of menus and items, without any display.
// The shell builds its widgets from it; every own item's selection goes to
// the page as the event "app-menu" with the item's id, and the page decides
// what the id does. The system's standard items act in the shell and send
// nothing.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "host/result.h"

namespace quorvel {

// The system actions a standard item carries out.
enum class StandardAction { About, Quit, CloseWindow, Cut, Copy, Paste, SelectAll, ToggleFullScreen };

// A keyboard shortcut: modifiers and a key named as an X keysym ("o",
// "bracketright", "equal", "F11").
struct MenuShortcut {
  bool ctrl = false;
  bool shift = false;
  std::string key;
  bool operator==(const MenuShortcut&) const = default;
};

struct MenuItem {
  enum class Kind { Own, Standard, Separator };
  Kind kind = Kind::Separator;
  std::string id;     // own items only
  std::string label;  // own and standard items
  StandardAction action = StandardAction::About;  // standard items only
  bool has_shortcut = false;
  MenuShortcut shortcut;
  // True when the shortcut is a window accelerator. False when the label only
  // shows it: the page or the web view handles that key itself, so binding it
  // too would make one key press act twice.
  bool bound = false;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// The menus in bar order: the product's menu, File, Edit, View, Workspace,
// Groups.
const std::vector<Menu>& app_menu_bar();

// Every id an own item can send, in bar order.
std::vector<std::string> app_menu_ids();

// Reads the table's shortcut notation: "CmdOrCtrl" (Control here), "Shift",
// joined by "+" with the key ("CmdOrCtrl+Shift+O", "CmdOrCtrl+]", "F11").
// The key becomes its keysym name; letters lower case.
Result<MenuShortcut> parse_shortcut(const std::string& text);

// What the start-up hook needs of the shell: putting a built bar on the
// window, and sending an event to the page.
class AppMenuHost {
 public:
  virtual ~AppMenuHost() = default;
  // Builds the widgets of the bar and shows it; on_select receives the id of
  // each own item chosen (by pointer or accelerator).
  virtual Result<void> set_menu_bar(const std::vector<Menu>& bar,
                                    std::function<void(const std::string& id)> on_select) = 0;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

// Sends one selection to the page: "app-menu" with the id as a JSON string,
// once, at once; a page that does not listen yet never gets it.
void forward_menu_event(AppMenuHost& host, const std::string& id);

// The start-up hook: builds the bar and installs it, with forward_menu_event
// as the listener of its selections. Runs once on the main thread after the
// window "main" exists; an error stops start-up.
Result<void> install_app_menu(AppMenuHost& host);

}  // namespace quorvel
