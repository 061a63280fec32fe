// The script the shell injects at document start into pages of the app's
// scheme: the bridge global window.__QUORVEL__.
#pragma once

#include <string>

namespace quorvel {

// The script for this process: it carries the test stand-in's origin for the
// AI services as `testProviderOrigin` when there is one (and only then).
const std::string& bridge_script();

// The script with `test_provider_origin` (the empty text: no such member),
// for pages of the app's scheme, or with `development` for the development
// server's page instead.
std::string bridge_script_for(const std::string& test_provider_origin, bool development = false);

}  // namespace quorvel
