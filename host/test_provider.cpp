#include "host/test_provider.h"

#include <cstdlib>

#include "host/config.h"

namespace quorvel {

std::string test_provider_origin_from(const char* webdriver, const char* origin) {
  if (webdriver == nullptr || std::string_view(webdriver) != "1" || origin == nullptr) return {};
  constexpr std::string_view prefix = "http://127.0.0.1:";
  const std::string_view o(origin);
  if (o.substr(0, prefix.size()) != prefix) return {};
  const std::string_view port = o.substr(prefix.size());
  // At most five digits keeps `value` below 100000, so the loop cannot overflow; ":65536" passes
  // here but is refused at the range check below.
  if (port.empty() || port.size() > 5 || port.front() == '0') return {};
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return {};
  return std::string(o);
}

const std::string& test_provider_origin() {
  // The static reads the environment on the first call only, so later changes are not seen.
  static const std::string origin = test_provider_origin_from(
      std::getenv(std::string(config::kWebDriverEnv).c_str()), std::getenv(std::string(kTestProviderOriginEnv).c_str()));
  return origin;
}

}  // namespace quorvel
