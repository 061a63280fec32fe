/*
 * Keeps the user-wide group list as a JSON file named groups.json inside the .lectern folder of
 * the home directory. Resolving the path always creates that folder, so a read can create it as
 * well. A read turns a missing file into an empty list. A write replaces the file atomically with
 * the indented text form.
 */
#include "global_groups.h"

#include <system_error>

#include "host/file_read.h"
#include "host/fsutil.h"
#include "host/json_util.h"
#include "host/paths.h"

namespace quorvel {
namespace fs = std::filesystem;

Result<fs::path> global_groups_path(const Platform& platform) {
  auto home = usable_home(platform.home_dir());
  // A missing or unusable home is passed on as the error text, before anything touches the disk.
  if (!home) return err(home.error());
  fs::path dir = *home / ".lectern";
  std::error_code ec;
  fs::create_directories(dir, ec);  // mode 0777 less the process's umask
  if (ec) return err(ec.message());
  return dir / "groups.json";
}

Result<std::vector<GroupMeta>> read_global_groups(const Platform& platform) {
  auto path = global_groups_path(platform);
  if (!path) return err(path.error());
  auto bytes = read_file_if_present(*path);
  if (!bytes) return err(bytes.error());
  // No file yet is not an error, and nothing is created at the file's own path.
  if (!bytes->has_value()) return std::vector<GroupMeta>();
  const std::string& text = **bytes;
  auto doc = parse_json(text);
  if (!doc) return err(doc.error());
  JsonPath fault;
  auto groups = group_list_from_json(*doc, fault);
  if (!groups) return err(with_text_position(groups.error(), text, fault));
  return groups;
}

Result<void> write_global_groups(const Platform& platform, const std::vector<GroupMeta>& groups) {
  auto path = global_groups_path(platform);
  if (!path) return err(path.error());
  return write_file_atomic(*path, group_list_to_text(groups, true));
}

}  // namespace quorvel
