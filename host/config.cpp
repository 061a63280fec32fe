/*
 * Builds the page's content-security policy from a fixed, ordered table of directives, and gives
 * the address the window starts at. The two-argument policy builder is the base. The one-argument
 * form adds the test provider's origin to connect-src. The development form passes no script
 * hashes and adds that origin (when there is one) followed by the dev server's websocket.
 */
#include "host/config.h"

#include "host/test_provider.h"

namespace quorvel::config {

// The output is "name sources" pairs joined by "; ", in table order, starting "default-src 'self';
// script-src ...". Each hash is appended to script-src after a space. extra_connect goes at the
// end of connect-src, just before "; font-src".
std::string content_security_policy(const std::vector<std::string>& script_hashes, std::string_view extra_connect) {
  std::string script_src = "'self' 'unsafe-inline' 'unsafe-eval' blob: data:";
  for (const auto& h : script_hashes) script_src += " " + h;

  // The host registers no asset protocol, so the asset: sources admit nothing;
  // they are kept so the policy reads the same on every shell.
  const std::string asset_origin = "https://asset.localhost";
  const std::pair<const char*, std::string> directives[] = {
      {"default-src", "'self'"},
      {"script-src", script_src},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob: asset: " + asset_origin},
      {"connect-src", "'self' ipc: http://ipc.localhost http://localhost:11434 http://127.0.0.1:11434 "
                      "https://api.anthropic.com https://api.openai.com asset: " + asset_origin +
                          (extra_connect.empty() ? "" : " " + std::string(extra_connect))},
      {"font-src", "'self' data:"},
      {"worker-src", "'self' blob: data:"},
      {"child-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"frame-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  // An empty origin adds nothing, because the base builder appends extra_connect only when it is
  // not empty.
  return content_security_policy(script_hashes, test_provider_origin());
}

std::string development_content_security_policy() {
  const std::string test = test_provider_origin();
  return content_security_policy({}, (test.empty() ? "" : test + " ") + "ws://localhost:1420");
}

std::string start_address(bool development) {
  if (development) return std::string(kDevServerUrl);
  return std::string(kAppOrigin) + "/" + std::string(kWindowContent);
}

}  // namespace quorvel::config
