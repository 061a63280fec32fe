/*
 * Pins the menu table item by item, together with the rules the shell relies on: bar order, unique
 * ids, unique shortcuts, and the exact set of bound keys. line_of flattens each item into one
 * string, so a whole menu compares as a list and a failure shows the exact row. Shortcut parsing
 * is checked on good and bad notations. FakeHost records the installs and emitted events, and it
 * can be made to fail the install or to throw on emit.
 */
#include "frame/menu.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Kind = MenuItem::Kind;

// One line per item: "id|label|shortcut|bound", "std:label|shortcut|bound",
// or "-" for a separator.
std::string line_of(const MenuItem& item) {
  if (item.kind == Kind::Separator) return "-";
  // Standard items have no id, so their label stands in for one.
  std::string s = item.kind == Kind::Own ? item.id : "std:" + item.label;
  if (item.kind == Kind::Own) s += "|" + item.label;
  if (item.has_shortcut) {
    s += "|";
    if (item.shortcut.ctrl) s += "Ctrl+";
    if (item.shortcut.shift) s += "Shift+";
    s += item.shortcut.key;
    // The suffix shows whether the key is a window accelerator or only shown in the label.
    s += item.bound ? " bound" : " shown";
  }
  return s;
}

TEST(AppMenu, HoldsTheMenusInBarOrderWithTheirItems) {
  // Keyed by title; a map iterates in sorted order, so bar order is checked separately through the
  // titles.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Quorvel", {"std:About Quorvel", "-", "std:Quit Quorvel|Ctrl+q bound"}},
      {"File",
       {"file_open|Open File\u2026|Ctrl+o bound", "file_open_folder|Open Folder\u2026|Ctrl+Shift+o bound", "-",
        "file_summary|Summary\u2026", "file_export_summary|Export Summary as HTML\u2026", "-", "std:Close Window"}},
      {"Edit",
       {"edit_undo|Undo|Ctrl+z shown", "-", "std:Cut|Ctrl+x shown", "std:Copy|Ctrl+c shown",
        "std:Paste|Ctrl+v shown", "std:Select All|Ctrl+a shown", "-", "edit_find|Find in Document|Ctrl+f shown",
        "edit_find_workspace|Find in Workspace|Ctrl+Shift+f shown"}},
      {"View",
       {"view_zoom_in|Zoom In|Ctrl+equal shown", "view_zoom_out|Zoom Out|Ctrl+minus shown",
        "view_zoom_fit|Fit Width|Ctrl+0 shown", "-", "view_toggle_sidebar|Toggle Sidebar|Ctrl+b shown",
        "view_maximize|Maximize Snippets Pane|Ctrl+Shift+m shown", "-", "view_cycle_theme|Cycle Theme",
        "view_help|How To & Shortcuts", "-", "std:Toggle Full Screen|F11 bound"}},
      {"Workspace",
       {"ws_new|New Workspace|Ctrl+n bound", "ws_rename|Rename Active Workspace\u2026",
        "ws_close|Close Active Workspace|Ctrl+w bound", "-", "ws_next|Next Workspace|Ctrl+bracketright bound",
        "ws_prev|Previous Workspace|Ctrl+bracketleft bound", "-", "ws_clear|Clear Files in Workspace", "-",
        "ws_cycle_theme|Cycle Theme|Ctrl+t bound"}},
      {"Groups",
       {"groups_template|Apply Template\u2026", "groups_from_workspace|Import from Another Workspace\u2026",
        "groups_import_file|Import from JSON File\u2026", "groups_export|Export Groups as JSON\u2026", "-",
        "groups_toggle_panel|Toggle Groups Panel"}},
  };
  const auto& bar = app_menu_bar();
  std::vector<std::string> titles;
  for (const auto& menu : bar) titles.push_back(menu.title);
  // The first menu is the product's menu, titled with the product name.
  EXPECT_EQ(titles, (std::vector<std::string>{"Quorvel", "File", "Edit", "View", "Workspace", "Groups"}));
  for (const auto& menu : bar) {
    SCOPED_TRACE(menu.title);
    std::vector<std::string> lines;
    for (const auto& item : menu.items) lines.push_back(line_of(item));
    EXPECT_EQ(lines, expected.at(menu.title));
  }
}

TEST(AppMenu, SendsExactlyTheTwentySixIdsEachOnce) {
  const auto ids = app_menu_ids();
  // Own items per menu: File 4, Edit 3, View 7, Workspace 7 and Groups 5, which sums to 26; the
  // product's menu has none.
  EXPECT_EQ(ids.size(), 26u);
  // Equal sizes mean no duplicates. The two "Cycle Theme" items share a label but have different
  // ids.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(AppMenu, NoTwoItemsShareAShortcutAndOnlyTheHostsKeysAreBound) {
  std::set<std::tuple<bool, bool, std::string>> seen;
  std::set<std::string> bound;
  for (const auto& menu : app_menu_bar()) {
    for (const auto& item : menu.items) {
      if (!item.has_shortcut) continue;
      // insert returns false for the second item with the same modifiers and key.
      EXPECT_TRUE(seen.insert({item.shortcut.ctrl, item.shortcut.shift, item.shortcut.key}).second) << item.label;
      if (item.bound) bound.insert(line_of(item));
    }
  }
  // Keys that the page or the web view handles itself are never bound, so
  // one press cannot act twice.
  EXPECT_EQ(bound, (std::set<std::string>{
                       "std:Quit Quorvel|Ctrl+q bound", "file_open|Open File\u2026|Ctrl+o bound",
                       "file_open_folder|Open Folder\u2026|Ctrl+Shift+o bound", "ws_new|New Workspace|Ctrl+n bound",
                       "ws_close|Close Active Workspace|Ctrl+w bound",
                       "ws_next|Next Workspace|Ctrl+bracketright bound",
                       "ws_prev|Previous Workspace|Ctrl+bracketleft bound", "ws_cycle_theme|Cycle Theme|Ctrl+t bound",
                       "std:Toggle Full Screen|F11 bound"}));
}

// In GTK an underscore in a label can mark a mnemonic, so none may appear.
TEST(AppMenu, LabelsCarryNoMnemonicMarks) {
  for (const auto& menu : app_menu_bar())
    for (const auto& item : menu.items) EXPECT_EQ(item.label.find('_'), std::string::npos) << item.label;
}

TEST(ParseShortcut, ReadsTheTableNotation) {
  // Covers each key form the table uses, including '+' as the key itself.
  const std::vector<std::pair<std::string, MenuShortcut>> good = {
      {"CmdOrCtrl+O", {true, false, "o"}},          {"CmdOrCtrl+Shift+O", {true, true, "o"}},
      {"CmdOrCtrl+=", {true, false, "equal"}},      {"CmdOrCtrl+-", {true, false, "minus"}},
      {"CmdOrCtrl++", {true, false, "plus"}},       {"CmdOrCtrl+]", {true, false, "bracketright"}},
      {"CmdOrCtrl+[", {true, false, "bracketleft"}}, {"CmdOrCtrl+0", {true, false, "0"}},
      {"F11", {false, false, "F11"}},
  };
  for (const auto& [text, want] : good) {
    SCOPED_TRACE(text);
    auto got = parse_shortcut(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want);
  }
  // The bad inputs are an empty text, a trailing '+', an unknown modifier, a multi-letter key, a
  // non-ASCII key, and "F" followed by a non-digit.
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+O", "CmdOrCtrl+Enter", "CmdOrCtrl+é", "F1x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_shortcut(bad));
  }
}

class FakeHost : public AppMenuHost {
 public:
  Result<void> set_menu_bar(const std::vector<Menu>& bar, std::function<void(const std::string&)> on_select) override {
    ++installs;
    menus = bar.size();
    select = std::move(on_select);
    // The listener is stored before the failure is returned, so fail only changes the result.
    if (fail) return err("no menu bar");
    return {};
  }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    // Throwing here stands in for a page that is gone.
    if (throws) throw std::runtime_error("page gone");
    events.push_back({event, payload});
  }
  int installs = 0;
  size_t menus = 0;
  bool fail = false;
  bool throws = false;
  std::function<void(const std::string&)> select;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

TEST(InstallAppMenu, InstallsTheBarOnceAndForwardsEachSelectionAsAJsonString) {
  FakeHost host;
  ASSERT_TRUE(install_app_menu(host));
  EXPECT_EQ(host.installs, 1);
  EXPECT_EQ(host.menus, 6u);
  // Calling the stored listener stands in for the user choosing an item.
  host.select("file_open");
  host.select("ws_close");
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0].first, "app-menu");
  // The payload is a JSON string, so its dump includes the quotes.
  EXPECT_EQ(host.events[0].second.dump(), "\"file_open\"");
  EXPECT_EQ(host.events[1].second.dump(), "\"ws_close\"");
}

TEST(InstallAppMenu, ReturnsTheShellsErrorAndDropsFailedEmits) {
  FakeHost host;
  host.fail = true;
  auto r = install_app_menu(host);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no menu bar");
  FakeHost quiet;
  ASSERT_TRUE(install_app_menu(quiet));
  quiet.throws = true;
  // forward_menu_event swallows the throw, so no event is recorded.
  EXPECT_NO_THROW(quiet.select("view_help"));
  EXPECT_TRUE(quiet.events.empty());
}

}  // namespace
}  // namespace quorvel
