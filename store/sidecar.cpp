#include "sidecar.h"

#include <algorithm>
#include <unordered_set>

#include "host/file_read.h"
#include "host/fsutil.h"
#include "host/json_util.h"

namespace quorvel {

Result<AnnotFile> annot_file_from_text(const std::string& text) {
  auto doc = parse_json(text);
  if (!doc) return err(doc.error());
  JsonPath fault;
  // Only an object can read as the current form and only a list as the
  // legacy one, so each reading may take the values out of the tree.
  if (doc->is_object()) {
    auto current = annot_file_from_json(std::move(doc.value()), fault);
    if (current) return current;
  }
  auto legacy = snippet_list_from_json(std::move(doc.value()), fault);
  if (!legacy) return err(with_text_position(legacy.error(), text, fault));
  AnnotFile f;
  f.snippets = std::move(legacy.value());
  return f;
}

std::string sidecar_path(const std::string& pdf_path) { return pdf_path + ".annot.json"; }

void bring_to_current_shape(AnnotFile& f) {
  // A legacy single group joins the snippet's groups at the end.
  for (auto& s : f.snippets) {
    if (!s.group) continue;
    std::string g = std::move(*s.group);
    s.group.reset();
    if (std::find(s.groups.begin(), s.groups.end(), g) == s.groups.end()) s.groups.push_back(std::move(g));
  }
  // Every group id in use has an entry: missing ones are added once, in the
  // order of first use, after the entries the file already holds.
  std::unordered_set<std::string> known;
  for (const auto& g : f.groups) known.insert(g.id);
  for (const auto& s : f.snippets) {
    for (const auto& id : s.groups) {
      if (known.insert(id).second) f.groups.push_back(GroupMeta{id, "", std::nullopt});
    }
  }
}

Result<AnnotFile> read_annot(const std::string& pdf_path) {
  if (contains_nul(pdf_path)) return err(kNulInPathText);
  auto bytes = read_file_if_present(sidecar_path(pdf_path));
  if (!bytes) return err(bytes.error());
  if (!bytes->has_value()) return AnnotFile{};
  auto file = annot_file_from_text(**bytes);
  if (!file) return file;
  bring_to_current_shape(file.value());
  return file;
}

Result<void> write_annot(const std::string& pdf_path, const AnnotFile& payload) {
  if (contains_nul(pdf_path)) return err(kNulInPathText);
  return write_file_atomic(sidecar_path(pdf_path), annot_file_to_text(payload, true));
}

}  // namespace quorvel
