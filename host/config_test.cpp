/*
 * Tests for the development build: its start address and origin, its policy against the base
 * policy, and the bridge script's origin guard. Each is compared against the non-development form
 * so that only the intended differences can appear.
 */
#include "host/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/bridge_script.h"

namespace quorvel {
namespace {

TEST(DevelopmentBuild, StartsAtTheDevelopmentServerInsteadOfTheEmbeddedPage) {
  EXPECT_EQ(config::start_address(false), "quorvel-app://localhost/index.html");
  EXPECT_EQ(config::start_address(true), "http://localhost:1420/");
  EXPECT_EQ(config::page_origin(false), "quorvel-app://localhost");
  EXPECT_EQ(config::page_origin(true), "http://localhost:1420");
}

TEST(DevelopmentBuild, ThePolicyIsTheSameWithTheLiveReloadSocketAndNoHashes) {
  // If a test provider origin is set, the development policy would also include it, so the
  // expected text built below would not match.
  if (std::getenv("QUORVEL_TEST_PROVIDER_ORIGIN") != nullptr) GTEST_SKIP() << "the test stand-in joins the policy";
  std::string expected = config::content_security_policy({}, "");
  // Inserting before "; font-src" places the socket at the end of connect-src, which is where
  // extra_connect is appended.
  expected.insert(expected.find("; font-src"), " ws://localhost:1420");
  EXPECT_EQ(config::development_content_security_policy(), expected);
  // The development policy is built with no hashes, so no sha256 source may appear.
  EXPECT_EQ(expected.find("sha256"), std::string::npos);
}

TEST(DevelopmentBuild, TheBridgeRunsOnlyInTheDevelopmentServersPage) {
  const std::string app = bridge_script_for("", false);
  const std::string dev = bridge_script_for("", true);
  const std::string app_check = "if (location.protocol !== 'quorvel-app:' || window.__QUORVEL__) return;";
  const std::string dev_check = "if (location.origin !== \"http://localhost:1420\" || window.__QUORVEL__) return;";
  ASSERT_NE(app.find(app_check), std::string::npos);
  EXPECT_EQ(app.find(dev_check), std::string::npos);
  EXPECT_EQ(dev.find(app_check), std::string::npos);
  // Nothing else differs.
  std::string expected = app;
  // Swapping the guard line in the app script must yield the dev script exactly.
  expected.replace(expected.find(app_check), app_check.size(), dev_check);
  EXPECT_EQ(dev, expected);
}

}  // namespace
}  // namespace quorvel
