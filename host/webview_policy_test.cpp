#include "host/webview_policy.h"

#include <gtest/gtest.h>

#include "host/test_support.h"

namespace quorvel {
namespace {

TEST(WebviewPolicy, OnlyWebLinksTheUserFollowsOpenInTheSystemBrowser) {
  struct Case {
    const char* target;
    bool gesture;
    bool opens;
  } cases[] = {
      {"https://example.com/x", true, true},
      {"http://example.com/a?b=c#d", true, true},
      {"HTTPS://EXAMPLE.COM/", true, true},
      // Not on the user's click: a page opening windows by itself.
      {"https://example.com/x", false, false},
      // Any other scheme stays in (or out of) the app.
      {"javascript:alert(1)", true, false},
      {"file:///etc/passwd", true, false},
      {"quorvel-app://localhost/index.html", true, false},
      {"ipc://localhost/read_pdf", true, false},
      {"data:text/html,<script>1</script>", true, false},
      {"mailto:someone@example.com", true, false},
      {"ftp://example.com/", true, false},
      {"about:blank", true, false},
      {"https://", true, false},
      {"", true, false},
      {"not a uri", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(opens_in_system_browser(c.target, c.gesture), c.opens) << c.target;
}

TEST(WebviewPolicy, MainFrameNavigationInsideTheAppScheme) {
  const char* page = "quorvel-app://localhost/index.html";
  struct Case {
    const char* current;
    const char* target;
    bool allowed;
  } cases[] = {
      // The page itself: a reload, another query (share links) or fragment.
      {page, "quorvel-app://localhost/index.html", true},
      {page, "quorvel-app://localhost/index.html?src=%2Fa.pdf&snippet=1", true},
      {page, "quorvel-app://localhost/index.html#results", true},
      {page, "quorvel-app://localhost/", true},
      {page, "QUORVEL-APP://LOCALHOST/index.html", true},
      {"quorvel-app://localhost/index.html?x=1#y", "quorvel-app://localhost/index.html", true},
      // Any other address of the scheme (a relative link in a document).
      {page, "quorvel-app://localhost/other", false},
      {page, "quorvel-app://localhost/notes.md", false},
      {page, "quorvel-app://localhost/assets/index.js", false},
      {page, "quorvel-app://localhost/index.html/", false},
      {page, "quorvel-app://otherhost/index.html", false},
      // Other schemes never load in the window.
      {page, "https://example.invalid/index.html", false},
      {page, "ipc://localhost/index.html", false},
      {page, "not a uri", false},
      // The first load: only the app's page.
      {"", "quorvel-app://localhost/index.html", true},
      {"about:blank", "quorvel-app://localhost/", true},
      {"", "quorvel-app://localhost/other", false},
      {"", "file:///etc/passwd", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_navigation_allowed(c.current, c.target), c.allowed) << c.current << " -> " << c.target;
}

TEST(WebviewPolicy, ADevelopmentBuildHoldsTheDevelopmentServersPageToTheSameRules) {
  const char* page = "http://localhost:1420/";
  struct Case {
    const char* current;
    const char* target;
    bool development, production;
  } cases[] = {
      // The first load, a reload, another query or fragment of the page.
      {"", "http://localhost:1420/", true, false},
      {"about:blank", "http://localhost:1420/index.html", true, false},
      {page, "http://localhost:1420/?src=%2Fa.pdf", true, false},
      {page, "http://localhost:1420/#results", true, false},
      // Anything else of the server, another port, host or scheme.
      {page, "http://localhost:1420/notes.md", false, false},
      {"", "http://localhost:1421/", false, false},
      {"", "http://localhost/", false, false},
      {"", "http://127.0.0.1:1420/", false, false},
      {"", "https://localhost:1420/", false, false},
      // The app's scheme shows nothing in a development build.
      {"", "quorvel-app://localhost/index.html", false, true},
      {page, "quorvel-app://localhost/index.html", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_navigation_allowed(c.current, c.target, true), c.development) << c.current << " -> " << c.target;
    EXPECT_EQ(app_navigation_allowed(c.current, c.target, false), c.production) << c.current << " -> " << c.target;
  }
}

TEST(WebviewPolicy, ContextMenuKeepsEditingOnly) {
  struct Case {
    MenuItemRole role;
    bool with_tools, without_tools;
  } cases[] = {
      {MenuItemRole::Editing, true, true},      {MenuItemRole::Separator, true, true},
      {MenuItemRole::Navigation, false, false}, {MenuItemRole::Media, false, false},
      {MenuItemRole::Other, false, false},      {MenuItemRole::Developer, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menu_item_kept(c.role, true), c.with_tools) << static_cast<int>(c.role);
    EXPECT_EQ(menu_item_kept(c.role, false), c.without_tools) << static_cast<int>(c.role);
  }
}

TEST(WebviewPolicy, PaintsOnTheCpuWithoutAGpuRenderNode) {
  testing::TempDir dri;
  EXPECT_TRUE(paint_on_cpu(nullptr, dri.path() / "missing"));
  EXPECT_TRUE(paint_on_cpu(nullptr, dri.path()));
  testing::write_text(dri.path() / "card0", "");
  EXPECT_TRUE(paint_on_cpu(nullptr, dri.path())) << "a display node alone renders nothing";
  testing::write_text(dri.path() / "renderD128", "");
  EXPECT_FALSE(paint_on_cpu(nullptr, dri.path()));
  // The user's own setting stands, whatever the machine has.
  EXPECT_TRUE(paint_on_cpu("1", dri.path()));
  EXPECT_FALSE(paint_on_cpu("0", dri.path() / "missing"));
  EXPECT_FALSE(paint_on_cpu("", dri.path() / "missing"));
}

}  // namespace
}  // namespace quorvel
