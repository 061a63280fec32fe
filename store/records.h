// The annotation records of one document (its sidecar) as the host keeps them,
// and their JSON form: strict reading, exact writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/json_util.h"
#include "host/result.h"

namespace quorvel {

// A snippet's stored position as a graph node.
struct NodePos {
  double x = 0.0;
  double y = 0.0;
};

// One captured excerpt. `rects` holds the page's rectangles as free JSON
// values: kept whole, written back with object members in byte order.
struct Snippet {
  std::string id;
  std::uint32_t page = 0;
  std::string text;
  std::vector<nlohmann::json> rects;
  std::string comment;
  std::string created;
  std::optional<std::string> group;  // legacy single group id
  std::vector<std::string> groups;
  std::vector<std::string> tags;
  std::optional<NodePos> pos;
  std::string kind = "text";
  std::optional<std::string> imagePath;
  std::optional<std::string> contextBefore;
  std::optional<std::string> contextAfter;
  std::optional<std::string> anchor;
  std::optional<std::string> textNormalized;
  std::optional<std::uint32_t> flowPos;
};

// A labelled link from one snippet to another.
struct Edge {
  std::string id;
  std::string source;
  std::string target;
  std::string label;
};

// A group as the sidecar and the global groups file hold it.
struct GroupMeta {
  std::string id;
  std::string name;
  std::optional<std::string> color;
};

// The document's description.
struct Source {
  std::string path;
  std::string filename;
  std::string title;
  std::string author;
  std::optional<std::string> kind;
  std::optional<std::string> contentHash;
};

// The sidecar: everything collected about one document.
struct AnnotFile {
  std::optional<std::string> quorvelVersion;
  Source source;
  std::vector<Snippet> snippets;
  std::vector<Edge> edges;
  std::vector<GroupMeta> groups;
};

// Readers. Wrong JSON types, null for a member that is not optional, integers
// that are negative, fractional or too large for their member, and missing
// required members are refused; members a record does not list are ignored.
// The error text names the member ("snippets[2].page: ...") and the fault.
// The overloads with `fault` also tell the path of the offending value, so a
// file reader can add its line and column.
Result<AnnotFile> annot_file_from_json(const nlohmann::json& j);
Result<AnnotFile> annot_file_from_json(const nlohmann::json& j, JsonPath& fault);
Result<std::vector<Snippet>> snippet_list_from_json(const nlohmann::json& j, JsonPath& fault);
// For a tree the caller discards after reading: texts and rects are moved out
// of it, not copied.
Result<AnnotFile> annot_file_from_json(nlohmann::json&& j, JsonPath& fault);
Result<std::vector<Snippet>> snippet_list_from_json(nlohmann::json&& j, JsonPath& fault);
Result<GroupMeta> group_meta_from_json(const nlohmann::json& j);
Result<std::vector<GroupMeta>> group_list_from_json(const nlohmann::json& j);
Result<std::vector<GroupMeta>> group_list_from_json(const nlohmann::json& j, JsonPath& fault);

// Writers. Members in record order, optional members only when present,
// numbers and texts in the exact form of the records.
// `annot_file_to_json` gives the same value as a JSON tree, members in order.
nlohmann::ordered_json annot_file_to_json(const AnnotFile& f);
// indented: two spaces per level, no final line break (files);
// compact: no white space at all (command replies).
std::string annot_file_to_text(const AnnotFile& f, bool indented);
// The same text written into `out`, whose memory is reused.
void annot_file_to_text(const AnnotFile& f, bool indented, std::string& out);
std::string group_list_to_text(const std::vector<GroupMeta>& groups, bool indented);

}  // namespace quorvel
