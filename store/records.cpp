/*
 * Converts annotation records (files, sources, snippets, edges and groups) between nlohmann::json
 * trees and the program's structs. A Reader walks a tree and keeps the JSON path of the value at
 * hand. On the first mismatch it throws a Fault holding that path and a message. read_with turns
 * the Fault into an error text led by the path, and can also return the path for locating it in
 * the text. Writing goes two ways that emit the same keys in the same order: streaming text
 * through JsonWriter, or an ordered_json tree.
 */
#include "records.h"

#include <cmath>
#include <limits>
#include <utility>

namespace quorvel {
namespace {

using nlohmann::json;

// A fault found while reading: where, and what was wrong.
struct Fault {
  // A copy of the Reader's path at the moment of the throw, so it still names the value after the
  // path steps unwind.
  JsonPath path;
  std::string message;
};

// Numbers are shown by their own compact JSON text, e.g. "found 1". Every other value is shown
// only by its kind, never its content.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
      JsonWriter w(false);
      w.value(v);
      return w.take();
    }
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    // Value kinds not listed above, such as binary.
    default: return "a value that is not JSON";
  }
}

// Reads records out of a JSON tree and keeps the path of the value at hand.
class Reader {
 public:
  // With `take`, texts and rect values are moved out of the tree being read
  // instead of copied; the caller owns the tree and discards it afterwards.
  explicit Reader(bool take = false) : take_(take) {}

  // Pushes one path step for as long as a member or element is being read. The destructor pops it,
  // also while a Fault unwinds, which is why fail copies the path first.
  class Step {
   public:
    Step(Reader& r, JsonPathStep s) : r_(r) { r_.path_.push_back(std::move(s)); }
    ~Step() { r_.path_.pop_back(); }
    // Not copyable, so each push is matched by exactly one pop.
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    Reader& r_;
  };

  // Always throws; the checks below rely on this and never return after failing.
  [[noreturn]] void fail(std::string message) { throw Fault{path_, std::move(message)}; }
  [[noreturn]] void expected(const char* what, const json& found) {
    fail(std::string("expected ") + what + ", found " + describe(found));
  }

  // Returns the value itself so a check can sit inside an expression; what is the wording for the
  // message.
  const json& object(const json& v, const char* what = "an object") {
    if (!v.is_object()) expected(what, v);
    return v;
  }
  const json& list(const json& v, const char* what = "a list") {
    if (!v.is_array()) expected(what, v);
    return v;
  }
  std::string text(const json& v) {
    if (!v.is_string()) expected("a string", v);
    // Moving out through const_cast needs the tree itself to be non-const; the rvalue entry points
    // below provide that when take_ is set.
    if (take_) return std::move(const_cast<json&>(v).get_ref<json::string_t&>());
    return v.get<std::string>();
  }
  std::uint32_t u32(const json& v) {
    // Only a non-negative integer of the text reads as unsigned; a negative
    // one or a fraction would be converted silently by get<>().
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      expected("an unsigned 32-bit integer", v);
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  double f64(const json& v) {
    if (!v.is_number()) expected("a number", v);
    // 1e400 reads as infinity, which has no JSON form to write back.
    if (!std::isfinite(v.get<double>())) fail("expected a finite number, found a number out of range");
    return v.get<double>();
  }

  // Members: required ones must be there and not null; defaulted ones may be
  // left out but not null; optional ones may be left out or null.
  template <class F>
  auto required(const json& obj, const char* key, F read) {
    // A missing member is reported before its step is pushed, so the path names the enclosing
    // object and the message names the key.
    auto it = obj.find(key);
    if (it == obj.end()) fail(std::string("missing member \"") + key + "\"");
    // A null value is not refused here; the read function refuses it, e.g. "expected a string,
    // found null".
    Step s(*this, std::string(key));
    return read(*it);
  }
  template <class T, class F>
  T defaulted(const json& obj, const char* key, T fallback, F read) {
    auto it = obj.find(key);
    // Only an absent member gets the fallback; a present null goes to read and is refused there.
    if (it == obj.end()) return fallback;
    Step s(*this, std::string(key));
    return read(*it);
  }
  template <class F>
  auto optional(const json& obj, const char* key, F read) -> std::optional<decltype(read(obj))> {
    auto it = obj.find(key);
    // Absent and null both give nullopt; the result type wraps whatever read returns.
    if (it == obj.end() || it->is_null()) return std::nullopt;
    Step s(*this, std::string(key));
    return read(*it);
  }
  template <class T, class F>
  std::vector<T> elements(const json& v, F read, const char* what = "a list") {
    list(v, what);
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      Step s(*this, i);
      out.push_back(read(v[i]));
    }
    return out;
  }

  // The lambdas capture this, so they share the Reader's path and take_ flag.
  auto text_fn() {
    return [this](const json& v) { return text(v); };
  }
  auto texts_fn() {
    return [this](const json& v) { return elements<std::string>(v, text_fn()); };
  }

  NodePos node_pos(const json& v) {
    // Both coordinates are required, and each must be finite.
    object(v);
    NodePos p;
    p.x = required(v, "x", [this](const json& n) { return f64(n); });
    p.y = required(v, "y", [this](const json& n) { return f64(n); });
    return p;
  }

  Snippet snippet(const json& v) {
    object(v);
    Snippet s;
    s.id = required(v, "id", text_fn());
    s.page = required(v, "page", [this](const json& n) { return u32(n); });
    s.text = required(v, "text", text_fn());
    // Rects are only checked to be a list; their elements are kept as raw JSON values.
    s.rects = required(v, "rects", [this](const json& n) {
      list(n);
      if (!take_) return n.get<std::vector<json>>();
      // The array's elements are moved, not copied, into the snippet.
      auto& owned = const_cast<json&>(n).get_ref<json::array_t&>();
      return std::vector<json>(std::make_move_iterator(owned.begin()), std::make_move_iterator(owned.end()));
    });
    s.comment = defaulted(v, "comment", std::string(), text_fn());
    s.created = defaulted(v, "created", std::string(), text_fn());
    s.group = optional(v, "group", text_fn());
    s.groups = defaulted(v, "groups", std::vector<std::string>(), texts_fn());
    s.tags = defaulted(v, "tags", std::vector<std::string>(), texts_fn());
    s.pos = optional(v, "pos", [this](const json& n) { return node_pos(n); });
    // A snippet with no kind reads as "text".
    s.kind = defaulted(v, "kind", std::string("text"), text_fn());
    s.imagePath = optional(v, "imagePath", text_fn());
    s.contextBefore = optional(v, "contextBefore", text_fn());
    s.contextAfter = optional(v, "contextAfter", text_fn());
    s.anchor = optional(v, "anchor", text_fn());
    s.textNormalized = optional(v, "textNormalized", text_fn());
    s.flowPos = optional(v, "flowPos", [this](const json& n) { return u32(n); });
    return s;
  }

  Edge edge(const json& v) {
    object(v);
    Edge e;
    e.id = required(v, "id", text_fn());
    e.source = required(v, "source", text_fn());
    e.target = required(v, "target", text_fn());
    e.label = defaulted(v, "label", std::string(), text_fn());
    return e;
  }

  GroupMeta group_meta(const json& v) {
    object(v);
    GroupMeta g;
    g.id = required(v, "id", text_fn());
    g.name = defaulted(v, "name", std::string(), text_fn());
    g.color = optional(v, "color", text_fn());
    return g;
  }

  Source source(const json& v) {
    object(v);
    Source s;
    s.path = defaulted(v, "path", std::string(), text_fn());
    s.filename = defaulted(v, "filename", std::string(), text_fn());
    s.title = defaulted(v, "title", std::string(), text_fn());
    s.author = defaulted(v, "author", std::string(), text_fn());
    s.kind = optional(v, "kind", text_fn());
    s.contentHash = optional(v, "contentHash", text_fn());
    return s;
  }

  // Only the top level must be an object; every member is optional or defaulted, so "{}" reads as
  // an empty file.
  AnnotFile annot_file(const json& v) {
    object(v);
    AnnotFile f;
    f.quorvelVersion = optional(v, "quorvelVersion", text_fn());
    // An absent source gives a default-constructed Source.
    f.source = defaulted(v, "source", Source{}, [this](const json& n) { return source(n); });
    f.snippets = defaulted(v, "snippets", std::vector<Snippet>(), [this](const json& n) { return snippets(n); });
    f.edges = defaulted(v, "edges", std::vector<Edge>(), [this](const json& n) {
      return elements<Edge>(n, [this](const json& e) { return edge(e); });
    });
    f.groups = defaulted(v, "groups", std::vector<GroupMeta>(), [this](const json& n) { return group_list(n); });
    return f;
  }

  // what replaces "a list" in the message, e.g. "expected a list of snippets, found an object".
  std::vector<Snippet> snippets(const json& v, const char* what = "a list") {
    return elements<Snippet>(v, [this](const json& e) { return snippet(e); }, what);
  }
  std::vector<GroupMeta> group_list(const json& v, const char* what = "a list") {
    return elements<GroupMeta>(v, [this](const json& e) { return group_meta(e); }, what);
  }

 private:
  // The steps from the root to the value at hand; empty at the root.
  JsonPath path_;
  bool take_;
};

std::string fault_text(const Fault& f) {
  std::string where = json_path_text(f.path);
  return where.empty() ? f.message : where + ": " + f.message;
}

template <class T, class F>
Result<T> read_with(F read, JsonPath* fault, bool take = false) {
  Reader r(take);
  try {
    return read(r);
  } catch (const Fault& f) {
    // The out path is written only when reading fails.
    if (fault) *fault = f.path;
    return err(fault_text(f));
  }
}

// ---- writing ----------------------------------------------------------------

void write_texts(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& t : texts) w.string(t);
  w.end_array();
}

// An absent optional is left out entirely, never written as null.
void write_optional(JsonWriter& w, const char* key, const std::optional<std::string>& v) {
  if (!v) return;
  w.key(key);
  w.string(*v);
}

// Members that are defaulted on reading (comment, created, groups, tags and kind) are always
// written, even when empty, while pos and flowPos appear only when set.
void write_snippet(JsonWriter& w, const Snippet& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("page");
  w.uint(s.page);
  w.key("text");
  w.string(s.text);
  w.key("rects");
  w.begin_array();
  // Rects are written back as the raw values read.
  for (const auto& r : s.rects) w.value(r);
  w.end_array();
  w.key("comment");
  w.string(s.comment);
  w.key("created");
  w.string(s.created);
  write_optional(w, "group", s.group);
  w.key("groups");
  write_texts(w, s.groups);
  w.key("tags");
  write_texts(w, s.tags);
  if (s.pos) {
    w.key("pos");
    w.begin_object();
    w.key("x");
    w.float64(s.pos->x);
    w.key("y");
    w.float64(s.pos->y);
    w.end_object();
  }
  w.key("kind");
  w.string(s.kind);
  write_optional(w, "imagePath", s.imagePath);
  write_optional(w, "contextBefore", s.contextBefore);
  write_optional(w, "contextAfter", s.contextAfter);
  write_optional(w, "anchor", s.anchor);
  write_optional(w, "textNormalized", s.textNormalized);
  if (s.flowPos) {
    w.key("flowPos");
    w.uint(*s.flowPos);
  }
  w.end_object();
}

void write_group(JsonWriter& w, const GroupMeta& g) {
  w.begin_object();
  w.key("id");
  w.string(g.id);
  // The name is always written, even when empty; the color only when set.
  w.key("name");
  w.string(g.name);
  write_optional(w, "color", g.color);
  w.end_object();
}

void write_groups(JsonWriter& w, const std::vector<GroupMeta>& groups) {
  w.begin_array();
  for (const auto& g : groups) write_group(w, g);
  w.end_array();
}

// The source object and the snippets, edges and groups arrays are always written, even when empty.
void write_annot_file(JsonWriter& w, const AnnotFile& f) {
  w.begin_object();
  write_optional(w, "quorvelVersion", f.quorvelVersion);
  w.key("source");
  w.begin_object();
  w.key("path");
  w.string(f.source.path);
  w.key("filename");
  w.string(f.source.filename);
  w.key("title");
  w.string(f.source.title);
  w.key("author");
  w.string(f.source.author);
  write_optional(w, "kind", f.source.kind);
  write_optional(w, "contentHash", f.source.contentHash);
  w.end_object();
  w.key("snippets");
  w.begin_array();
  for (const auto& s : f.snippets) write_snippet(w, s);
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const auto& e : f.edges) {
    w.begin_object();
    w.key("id");
    w.string(e.id);
    w.key("source");
    w.string(e.source);
    w.key("target");
    w.string(e.target);
    w.key("label");
    w.string(e.label);
    w.end_object();
  }
  w.end_array();
  w.key("groups");
  write_groups(w, f.groups);
  w.end_object();
}

using ojson = nlohmann::ordered_json;

void put_optional(ojson& o, const char* key, const std::optional<std::string>& v) {
  if (v) o[key] = *v;
}

// The same members and order as write_group.
ojson group_to_json(const GroupMeta& g) {
  ojson o = ojson::object();
  o["id"] = g.id;
  o["name"] = g.name;
  put_optional(o, "color", g.color);
  return o;
}

// The same members and order as write_snippet, including which members are always present.
ojson snippet_to_json(const Snippet& s) {
  ojson o = ojson::object();
  o["id"] = s.id;
  o["page"] = s.page;
  o["text"] = s.text;
  ojson rects = ojson::array();
  // Each stored rect is converted from json to ordered_json.
  for (const auto& r : s.rects) rects.push_back(ojson(r));
  o["rects"] = std::move(rects);
  o["comment"] = s.comment;
  o["created"] = s.created;
  put_optional(o, "group", s.group);
  o["groups"] = s.groups;
  o["tags"] = s.tags;
  if (s.pos) o["pos"] = ojson{{"x", s.pos->x}, {"y", s.pos->y}};
  o["kind"] = s.kind;
  put_optional(o, "imagePath", s.imagePath);
  put_optional(o, "contextBefore", s.contextBefore);
  put_optional(o, "contextAfter", s.contextAfter);
  put_optional(o, "anchor", s.anchor);
  put_optional(o, "textNormalized", s.textNormalized);
  if (s.flowPos) o["flowPos"] = *s.flowPos;
  return o;
}

}  // namespace

Result<AnnotFile> annot_file_from_json(const nlohmann::json& j) {
  // The same reading, but no fault path is reported.
  return read_with<AnnotFile>([&](Reader& r) { return r.annot_file(j); }, nullptr);
}

Result<AnnotFile> annot_file_from_json(const nlohmann::json& j, JsonPath& fault) {
  return read_with<AnnotFile>([&](Reader& r) { return r.annot_file(j); }, &fault);
}

// take is set, so texts and rects are moved out of j, and j no longer holds the document that was
// read.
Result<AnnotFile> annot_file_from_json(nlohmann::json&& j, JsonPath& fault) {
  return read_with<AnnotFile>([&](Reader& r) { return r.annot_file(j); }, &fault, true);
}

Result<std::vector<Snippet>> snippet_list_from_json(const nlohmann::json& j, JsonPath& fault) {
  return read_with<std::vector<Snippet>>([&](Reader& r) { return r.snippets(j, "a list of snippets"); }, &fault);
}

Result<std::vector<Snippet>> snippet_list_from_json(nlohmann::json&& j, JsonPath& fault) {
  return read_with<std::vector<Snippet>>([&](Reader& r) { return r.snippets(j, "a list of snippets"); }, &fault,
                                         true);
}

Result<GroupMeta> group_meta_from_json(const nlohmann::json& j) {
  return read_with<GroupMeta>([&](Reader& r) { return r.group_meta(j); }, nullptr);
}

Result<std::vector<GroupMeta>> group_list_from_json(const nlohmann::json& j) {
  // "a list of groups" is the wording in a top-level type error.
  return read_with<std::vector<GroupMeta>>([&](Reader& r) { return r.group_list(j, "a list of groups"); }, nullptr);
}

Result<std::vector<GroupMeta>> group_list_from_json(const nlohmann::json& j, JsonPath& fault) {
  return read_with<std::vector<GroupMeta>>([&](Reader& r) { return r.group_list(j, "a list of groups"); }, &fault);
}

// Builds a tree with the same content and key order as annot_file_to_text.
nlohmann::ordered_json annot_file_to_json(const AnnotFile& f) {
  ojson o = ojson::object();
  put_optional(o, "quorvelVersion", f.quorvelVersion);
  ojson src = ojson::object();
  src["path"] = f.source.path;
  src["filename"] = f.source.filename;
  src["title"] = f.source.title;
  src["author"] = f.source.author;
  put_optional(src, "kind", f.source.kind);
  put_optional(src, "contentHash", f.source.contentHash);
  o["source"] = std::move(src);
  ojson snippets = ojson::array();
  for (const auto& s : f.snippets) snippets.push_back(snippet_to_json(s));
  o["snippets"] = std::move(snippets);
  ojson edges = ojson::array();
  for (const auto& e : f.edges) {
    edges.push_back(ojson{{"id", e.id}, {"source", e.source}, {"target", e.target}, {"label", e.label}});
  }
  o["edges"] = std::move(edges);
  ojson groups = ojson::array();
  for (const auto& g : f.groups) groups.push_back(group_to_json(g));
  o["groups"] = std::move(groups);
  return o;
}

std::string annot_file_to_text(const AnnotFile& f, bool indented) {
  JsonWriter w(indented);
  write_annot_file(w, f);
  return w.take();
}

void annot_file_to_text(const AnnotFile& f, bool indented, std::string& out) {
  // The storage of out is handed to the writer, and out then receives the finished text.
  JsonWriter w(indented, std::move(out));
  write_annot_file(w, f);
  out = w.take();
}

// The global groups file uses the indented form: two spaces for each level and one member per
// line.
std::string group_list_to_text(const std::vector<GroupMeta>& groups, bool indented) {
  JsonWriter w(indented);
  write_groups(w, groups);
  return w.take();
}

}  // namespace quorvel
