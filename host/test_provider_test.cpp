/*
 * Checks that the automation origin is accepted only in its exact loopback form, and that when
 * given it joins the content security policy and the frozen bridge object, leaving both unchanged
 * otherwise.
 */
#include "host/test_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/bridge_script.h"
#include "host/config.h"

namespace quorvel {
namespace {

TEST(TestProviderOrigin, OnlyAnExactLoopbackOriginUnderAutomation) {
  // Each case gives the two variables' values and the expected result; an empty `want` means
  // refused, covering out-of-range ports, leading zeros, trailing text, other schemes or hosts,
  // and any webdriver value but "1".
  struct Case {
    const char* webdriver;
    const char* origin;
    const char* want;
  };
  const Case cases[] = {
      {"1", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"1", "http://127.0.0.1:1", "http://127.0.0.1:1"},
      {"1", "http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      {"1", "http://127.0.0.1:65536", ""},
      {"1", "http://127.0.0.1:0", ""},
      {"1", "http://127.0.0.1:080", ""},
      {"1", "http://127.0.0.1:", ""},
      {"1", "http://127.0.0.1", ""},
      {"1", "http://127.0.0.1:8080/", ""},
      {"1", "http://127.0.0.1:8080/v1", ""},
      {"1", "http://127.0.0.1:80 https://evil.example", ""},
      {"1", "http://127.0.0.1:80;", ""},
      {"1", "http://127.0.0.1:+80", ""},
      {"1", "https://127.0.0.1:8080", ""},
      {"1", "http://localhost:8080", ""},
      {"1", "http://127.0.0.2:8080", ""},
      {"1", "HTTP://127.0.0.1:8080", ""},
      {"1", "http://127.0.0.1.evil.example:8080", ""},
      {"1", "", ""},
      {"1", nullptr, ""},
      {"0", "http://127.0.0.1:8080", ""},
      {"true", "http://127.0.0.1:8080", ""},
      {"", "http://127.0.0.1:8080", ""},
      {nullptr, "http://127.0.0.1:8080", ""},
  };
  for (const auto& c : cases) {
    // The trace prints "(unset)" for a null value, so a failing row can be told apart from an
    // empty one.
    SCOPED_TRACE(std::string(c.webdriver ? c.webdriver : "(unset)") + " " + (c.origin ? c.origin : "(unset)"));
    EXPECT_EQ(test_provider_origin_from(c.webdriver, c.origin), c.want);
  }
}

TEST(TestProviderOrigin, JoinsConnectSrcOnlyWhenGiven) {
  const std::string plain = config::content_security_policy({"'sha256-x='"}, "");
  const std::string with = config::content_security_policy({"'sha256-x='"}, "http://127.0.0.1:4242");
  EXPECT_EQ(plain.find("127.0.0.1:4242"), std::string::npos);
  EXPECT_NE(with.find("https://api.openai.com asset: https://asset.localhost http://127.0.0.1:4242; font-src"),
            std::string::npos);
  // Nothing else in the policy moves.
  std::string expected = plain;
  // Building the expected policy by inserting the origin just before the first "; font-src" shows
  // that no other directive differs.
  expected.insert(expected.find("; font-src"), " http://127.0.0.1:4242");
  EXPECT_EQ(with, expected);
  // Without the variables, the served policy is the plain one.
  if (std::getenv("QUORVEL_TEST_PROVIDER_ORIGIN") == nullptr) {
    EXPECT_EQ(config::content_security_policy({"'sha256-x='"}), plain);
  }
}

TEST(TestProviderOrigin, BridgeCarriesItFrozenOnlyWhenGiven) {
  const std::string plain = bridge_script_for("");
  const std::string with = bridge_script_for("http://127.0.0.1:4242");
  EXPECT_EQ(plain.find("testProviderOrigin"), std::string::npos);
  EXPECT_EQ(plain.find("TEST_PROVIDER_ORIGIN"), std::string::npos);
  // The frozen object's member list is matched literally, so the origin may appear only as a last
  // `testProviderOrigin` member.
  EXPECT_NE(plain.find("Object.freeze({ invoke, listen, unlisten, onBeforeQuit, onMayQuit, __emit, __beforeQuit, __mayQuit })"),
            std::string::npos);
  EXPECT_NE(with.find("Object.freeze({ invoke, listen, unlisten, onBeforeQuit, onMayQuit, __emit, __beforeQuit, __mayQuit, "
                      "testProviderOrigin: \"http://127.0.0.1:4242\" })"),
            std::string::npos);
  // The same guard applies here: without the variable, the served bridge must equal the plain one.
  if (std::getenv("QUORVEL_TEST_PROVIDER_ORIGIN") == nullptr) EXPECT_EQ(bridge_script(), plain);
}

}  // namespace
}  // namespace quorvel
