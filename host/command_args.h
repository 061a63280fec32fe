// Conversion of a command's arguments from the JSON object the page sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/records.h"

namespace quorvel {

// Thrown when an argument cannot be converted; `text` is the whole answer the
// page receives: "invalid args `<key>` for command `<command>`: <description>",
// or for an argument object that is not well-formed JSON (a duplicate member,
// say) "invalid args for command `<command>`: <the JSON reader's description>".
struct ArgumentError {
  std::string text;
};

// The arguments of one call. The body is parsed as JSON on the first read, so
// a command without arguments never looks at it; a body that is not a JSON
// object (a raw bytes payload) fails that first read. Each reader takes the
// member of its key and converts it to the declared type, or throws
// ArgumentError. Members that are not read are ignored. `command` and `body`
// must outlive the reader.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::string_view body) : command_(command), body_(body) {}

  // A JSON string.
  std::string text(std::string_view key);
  // A JSON string; a missing member and null both mean no value.
  std::optional<std::string> optional_text(std::string_view key);
  // A JSON array of strings.
  std::vector<std::string> texts(std::string_view key);
  // Texts that the host uses as file paths: as above, and a text holding a
  // NUL character is refused, since the system would cut the path short there.
  std::string path(std::string_view key);
  std::optional<std::string> optional_path(std::string_view key);
  std::vector<std::string> paths(std::string_view key);
  // A JSON array of integers 0 to 255. Fractions (1.0 included), negative
  // numbers, larger integers and non-numbers are refused, never converted.
  std::vector<std::uint8_t> bytes(std::string_view key);
  // true or false; a missing member and null are false.
  bool flag(std::string_view key);
  // The member as sent, or null when it is missing; the caller checks it.
  const nlohmann::json* raw(std::string_view key) { return member(key); }
  // Records, by the record rules.
  AnnotFile annot_file(std::string_view key);
  std::vector<GroupMeta> group_list(std::string_view key);

 private:
  [[noreturn]] void fail(std::string_view key, const std::string& description) const;
  const nlohmann::json& object(std::string_view key);
  const nlohmann::json* member(std::string_view key);
  const nlohmann::json& required(std::string_view key);

  std::string_view command_;
  std::string_view body_;
  std::optional<nlohmann::json> parsed_;
};

}  // namespace quorvel
