#include "records.h"

namespace quorvel {

Result<AnnotFile> annot_file_from_json(const nlohmann::json&) { return err("not yet available"); }
Result<AnnotFile> annot_file_from_json(const nlohmann::json&, JsonPath&) { return err("not yet available"); }
Result<std::vector<Snippet>> snippet_list_from_json(const nlohmann::json&, JsonPath&) { return err("not yet available"); }
Result<GroupMeta> group_meta_from_json(const nlohmann::json&) { return err("not yet available"); }
Result<std::vector<GroupMeta>> group_list_from_json(const nlohmann::json&) { return err("not yet available"); }
Result<std::vector<GroupMeta>> group_list_from_json(const nlohmann::json&, JsonPath&) { return err("not yet available"); }
nlohmann::ordered_json annot_file_to_json(const AnnotFile&) { return nlohmann::ordered_json::object(); }
std::string annot_file_to_text(const AnnotFile&, bool) { return "{}"; }
std::string group_list_to_text(const std::vector<GroupMeta>&, bool) { return "[]"; }

}  // namespace quorvel
