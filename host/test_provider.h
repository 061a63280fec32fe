// The stand-in for the AI services used by the end-to-end tests: a server on
// the loopback interface that the page may call instead of the real API hosts.
// It exists only while the app runs under automation; otherwise nothing about
// the page's policy or bridge changes.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The environment variable naming the stand-in's origin.
inline constexpr std::string_view kTestProviderOriginEnv = "QUORVEL_TEST_PROVIDER_ORIGIN";

// `origin` when `webdriver` is exactly "1" and `origin` is exactly
// "http://127.0.0.1:<port>" (port 1-65535 in plain decimal, no leading zero,
// nothing after it); otherwise the empty text.
std::string test_provider_origin_from(const char* webdriver, const char* origin);

// The same, read from this process's environment once.
const std::string& test_provider_origin();

}  // namespace quorvel
