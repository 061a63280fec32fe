/*
 * Table-driven tests that pin the capability rules: which "plugin:" names parse and which are
 * granted, the one argument shape execute admits, and which page and Origin pairs reach the router
 * in each build. They also cover which app-scheme addresses are served and how the app data folder
 * follows XDG. Each row carries its expected verdict, and a failing check prints that row's input.
 */
#include "host/capability.h"

#include <gtest/gtest.h>

#include "host/paths.h"

namespace quorvel {
namespace {

using nlohmann::json;

TEST(Capability, GrantedAndRefusedNames) {
  struct Case {
    const char* name;
    bool granted;
  } cases[] = {
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|inner_size", true},
      {"plugin:app|version", true},
      {"plugin:process|execute", true},
      {"plugin:clipboard|read_image", true},
      {"plugin:clipboard|write_image", false},
      {"plugin:clipboard|read_text", false},
      {"plugin:fs|read_text_file", false},
      {"plugin:fs|write_file", false},
      {"plugin:process|spawn", false},
      {"plugin:process|kill", false},
      {"plugin:window|close", false},
      {"plugin:window|set_title", false},
      {"plugin:window|set_size", false},
      {"plugin:webview|set_webview_size", false},
      {"plugin:app|app_hide", false},
      {"plugin:dialog|ask", false},
      {"plugin:Dialog|open", false},
  };
  for (const auto& c : cases) {
    auto name = parse_plugin_name(c.name);
    // Every row must parse, so a false verdict below comes from the grant table and not from a
    // malformed name.
    ASSERT_TRUE(name) << c.name;
    EXPECT_EQ(plugin_command_granted(*name), c.granted) << c.name;
  }
  // No bar, an empty facility, and no prefix at all: none of these parses.
  EXPECT_FALSE(parse_plugin_name("plugin:dialog"));
  EXPECT_FALSE(parse_plugin_name("plugin:|open"));
  EXPECT_FALSE(parse_plugin_name("read_pdf"));
  EXPECT_EQ(not_allowed_text("plugin:fs|read_file"), "plugin:fs|read_file not allowed");
}

TEST(Capability, ExecuteScopeAdmitsOnlyTheModelServerWithServe) {
  EXPECT_TRUE(execute_in_scope(json{{"program", "binaries/ollama"}, {"args", {"serve"}}, {"sidecar", true}}));
  // Each row differs from the admitted call in one way: another argument, an extra one, none, no
  // sidecar key, another program, args as a string rather than an array, or a value that is not an
  // object.
  const json refused[] = {
      json{{"program", "binaries/ollama"}, {"args", {"run"}}, {"sidecar", true}},
      json{{"program", "binaries/ollama"}, {"args", {"serve", "--x"}}, {"sidecar", true}},
      json{{"program", "binaries/ollama"}, {"args", json::array()}, {"sidecar", true}},
      json{{"program", "binaries/ollama"}, {"args", {"serve"}}},
      json{{"program", "/bin/sh"}, {"args", {"serve"}}, {"sidecar", true}},
      json{{"program", "binaries/ollama"}, {"args", "serve"}, {"sidecar", true}},
      json::array(),
  };
  for (const auto& r : refused) EXPECT_FALSE(execute_in_scope(r)) << r.dump();
}

TEST(IpcScope, OnlyTheAppsOwnPageReachesTheRouter) {
  struct Case {
    bool main_view;
    const char* page;
    const char* origin;
    bool allowed;
  } cases[] = {
      {true, "quorvel-app://localhost/index.html", nullptr, true},
      {true, "quorvel-app://localhost/index.html", "quorvel-app://localhost", true},
      {true, "quorvel-app://localhost/index.html", "null", false},
      {true, "quorvel-app://localhost/index.html", "https://evil.example", false},
      {true, "https://evil.example/", nullptr, false},
      {true, "about:blank", nullptr, false},
      {false, "quorvel-app://localhost/index.html", nullptr, false},
      {true, "quorvel://pasted", nullptr, false},
      {true, "quorvel-app://other/index.html", nullptr, false},
      {true, "quorvel-app://localhost.evil/index.html", nullptr, false},
      {true, "quorvel-app://localhost:8080/index.html", nullptr, false},
  };
  // Uses the default flag, config::kDevelopmentBuild. The rows expect the app scheme's page to
  // pass, which page_uri_ours allows only when that flag is false, as the next test's last checks
  // show.
  for (const auto& c : cases)
    EXPECT_EQ(ipc_request_allowed(c.main_view, c.page, c.origin), c.allowed) << c.page << " " << (c.origin ? c.origin : "-");
}

TEST(IpcScope, ADevelopmentBuildLetsOnlyTheDevelopmentServersPageIn) {
  struct Case {
    const char* page;
    const char* origin;
    bool development, production;
  } cases[] = {
      {"http://localhost:1420/", nullptr, true, false},
      {"http://localhost:1420/?src=a", "http://localhost:1420", true, false},
      {"http://localhost:1420/", "quorvel-app://localhost", false, false},
      {"http://localhost:1420/", "http://localhost:1421", false, false},
      {"http://localhost:14200/", nullptr, false, false},
      {"http://localhost:1420.evil/", nullptr, false, false},
      {"http://127.0.0.1:1420/", nullptr, false, false},
      {"https://localhost:1420/", nullptr, false, false},
      {"quorvel-app://localhost/index.html", nullptr, false, true},
      {"quorvel-app://localhost/index.html", "quorvel-app://localhost", false, true},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.page) + " " + (c.origin ? c.origin : "-");
    EXPECT_EQ(ipc_request_allowed(true, c.page, c.origin, true), c.development) << what;
    EXPECT_EQ(ipc_request_allowed(true, c.page, c.origin, false), c.production) << what;
    // A request that does not come from the main view is refused whatever the page, origin or
    // flag.
    EXPECT_FALSE(ipc_request_allowed(false, c.page, c.origin, true)) << what;
  }
  // The development flag accepts only the development server's page and not the app scheme's;
  // without it, the reverse holds.
  EXPECT_TRUE(page_uri_ours("http://localhost:1420/", true));
  EXPECT_FALSE(page_uri_ours("http://localhost:1420/", false));
  EXPECT_FALSE(page_uri_ours("quorvel-app://localhost/index.html", true));
  EXPECT_TRUE(page_uri_ours("quorvel-app://localhost/index.html", false));
}

TEST(AppScheme, ServesOnlyTheHostLocalhost) {
  const struct {
    const char* uri;
    bool served;
  } cases[] = {
      {"quorvel-app://localhost/", true},
      {"quorvel-app://localhost/index.html", true},
      {"quorvel-app://localhost/assets/a.js?x=1", true},
      {"quorvel-app://localhost", true},
      {"quorvel-app://other/index.html", false},
      {"quorvel-app://localhost.evil/index.html", false},
      {"quorvel-app://localhost:1/index.html", false},
      {"quorvel-app://user@localhost/index.html", false},
      {"quorvel-app:///index.html", false},
      {"ipc://localhost/read_pdf", false},
  };
  // The refused rows include a port, a user part, an empty host and another scheme.
  for (const auto& c : cases) EXPECT_EQ(app_uri_served(c.uri), c.served) << c.uri;
}

TEST(Paths, AppDataFolderFollowsXdg) {
  // An absolute data-home argument is used as given. A null, empty or relative one falls back to
  // the home folder joined with the default subfolder, as the next three checks expect.
  EXPECT_EQ(xdg_app_dir("/data", "/home/u", ".local/share"), "/data/app.quorvel.desktop");
  EXPECT_EQ(xdg_app_dir(nullptr, "/home/u", ".local/share"), "/home/u/.local/share/app.quorvel.desktop");
  EXPECT_EQ(xdg_app_dir("", "/home/u", ".local/share"), "/home/u/.local/share/app.quorvel.desktop");
  EXPECT_EQ(xdg_app_dir("relative", "/home/u", ".local/share"), "/home/u/.local/share/app.quorvel.desktop");
}

}  // namespace
}  // namespace quorvel
