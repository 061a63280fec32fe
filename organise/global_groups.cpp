#include "global_groups.h"

namespace quorvel {

Result<std::filesystem::path> global_groups_path(const Platform&) { return err("not yet available"); }
Result<std::vector<GroupMeta>> read_global_groups(const Platform&) { return err("not yet available"); }
Result<void> write_global_groups(const Platform&, const std::vector<GroupMeta>&) { return err("not yet available"); }

}  // namespace quorvel
