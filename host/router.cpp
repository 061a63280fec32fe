#include "host/router.h"

namespace quorvel {

bool Router::dispatch_command(Call, std::function<void(Answer)>) { return false; }

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace quorvel
