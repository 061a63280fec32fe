// JSON helpers shared by the command router and the record readers: a strict
// parser, a forgiving dump, and an exact writer for the records the host keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace quorvel {

// The deepest nesting of lists and objects that parse_json accepts. Real
// sidecars and arguments need five or six levels; the limit keeps every
// recursive walk over a parsed tree (copying, writing, freeing) on a bounded
// stack, and the indented form of a file from growing with the square of its
// depth.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses JSON text (UTF-8, one value, nothing but white space after it).
// - A lone UTF-16 surrogate escape ("\ud83d" not followed by a low surrogate
//   escape, or a low surrogate escape on its own) reads as U+FFFD.
// - The same key twice in one object is refused: the parser would otherwise
//   keep only the last value and silently lose the first.
// - Lists and objects nested more than kMaxJsonDepth deep are refused. The
//   parse itself never recurses.
// Errors name the fault and its line and column.
Result<nlohmann::json> parse_json(std::string_view text);

// nlohmann's own dump (indent -1: compact), with invalid UTF-8 in strings
// replaced by U+FFFD instead of throwing.
std::string dump_json(const nlohmann::json& value, int indent /* -1 compact */);

// One step of the way from a document's root to one of its values: a member
// name or a list index.
using JsonPathStep = std::variant<std::string, std::size_t>;
using JsonPath = std::vector<JsonPathStep>;

// "snippets[2].page"; the empty path reads "" (the root).
std::string json_path_text(const JsonPath& path);

// Where the value at `path` stands in `text` (1-based line and column), for
// messages about well-formed text whose content is wrong. {0, 0} when the path
// does not lead to a value of the text.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};
TextPosition locate_json_value(std::string_view text, const JsonPath& path);

// `message` followed by " at line L, column C" for the value at `path` in
// `text` (unchanged when the path leads nowhere).
std::string with_text_position(std::string message, std::string_view text, const JsonPath& path);

// The number form of the written records: integers in plain decimal; other
// numbers in the shortest decimal form that reads back to the same double, an
// integral value with ".0" appended (120 -> "120.0", 0.5 -> "0.5", 1e21 -> "1e21").
void append_json_double(std::string& out, double value);

// Writes JSON text in one of two layouts: compact (no white space at all) or
// indented (two spaces per level, one member or element per line, "[]" and
// "{}" for empty containers, no line break at the end). Members come out in
// the order they are written; free values (`value`) have their object
// members in ascending byte order, as nlohmann::json keeps them.
class JsonWriter {
 public:
  explicit JsonWriter(bool indented);
  // Writes into `buffer`'s memory: what it held is dropped, its capacity kept.
  JsonWriter(bool indented, std::string&& buffer);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void uint(std::uint64_t number);
  void int64(std::int64_t number);
  void float64(double number);
  void boolean(bool b);
  void null();
  void value(const nlohmann::json& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void line_break(std::size_t level);

  std::string out_;
  bool indented_;
  bool after_key_ = false;
  std::vector<bool> first_;  // one per open container: nothing written in it yet
};

}  // namespace quorvel
