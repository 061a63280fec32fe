// The script the shell injects at document start into pages of the app's
// scheme: the bridge global window.__QUORVEL__.
#pragma once

#include <string>

namespace quorvel {

const std::string& bridge_script();

}  // namespace quorvel
