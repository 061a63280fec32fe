// The native menu bar, installed by the start-up hook.
#pragma once

#include "host/result.h"

namespace quorvel {

// The start-up hook: runs once on the main thread after the window "main"
// exists. The menu bar itself is not built yet, so there is nothing to install.
Result<void> install_app_menu();

}  // namespace quorvel
