#include "frame/menu.h"

namespace quorvel {

Result<void> install_app_menu() { return {}; }

}  // namespace quorvel
