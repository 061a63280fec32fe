/*
 * Converts members of a call's JSON argument body into typed values, or throws ArgumentError with
 * a text for the page. object() parses the body once, on the first read, and caches the result in
 * parsed_. member() looks up a key in that object and required() refuses a missing one. The typed
 * readers check the member's JSON kind and report mismatches through fail(), using found() to name
 * what arrived. The path readers add a NUL check on top of the text readers, and the record
 * readers pass the member to the record parsers and forward their error text.
 */
#include "host/command_args.h"

#include "host/fsutil.h"
#include "host/json_util.h"

namespace quorvel {
namespace {

using nlohmann::json;

// Names the kind of value that arrived, for error texts. A number is shown by its dump, so 256
// gives "found the number 256" and 1.0 gives "found the number 1.0". Strings, arrays and objects
// are named only by kind, so their contents never appear in the message.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "found null";
    case json::value_t::boolean: return "found a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "found the number " + v.dump();
    case json::value_t::string: return "found a string";
    case json::value_t::array: return "found an array";
    case json::value_t::object: return "found an object";
    default: return "found a value of another kind";
  }
}

// True when `body`, after leading white space, starts like a JSON object: a
// malformed argument object, not a bytes payload.
bool looks_like_object(std::string_view body) {
  // Only leading space, tab, CR and LF are skipped. An empty or all-blank body gives npos and
  // counts as not an object.
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '{';
}

}  // namespace

std::string CommandArgs::text(std::string_view key) {
  const json& v = required(key);
  if (!v.is_string()) fail(key, "expected a string, " + found(v));
  return v.get<std::string>();
}

// A missing member and JSON null both give nullopt. An empty string is still a value and comes
// back as "".
std::optional<std::string> CommandArgs::optional_text(std::string_view key) {
  const json* v = member(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(key, "expected a string or null, " + found(*v));
  return v->get<std::string>();
}

// A missing member and null both read as false. Any other non-boolean, such as 0 or "true", is
// refused rather than converted.
bool CommandArgs::flag(std::string_view key) {
  const json* v = member(key);
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_boolean()) fail(key, "expected a boolean or null, " + found(*v));
  return v->get<bool>();
}

// Every element must be a string. The first one that is not fails the read and names its index, so
// ["a",1] fails at index 1.
std::vector<std::string> CommandArgs::texts(std::string_view key) {
  const json& v = required(key);
  if (!v.is_array()) fail(key, "expected an array of strings, " + found(v));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) fail(key, "expected a string at index " + std::to_string(i) + ", " + found(v[i]));
    out.push_back(v[i].get<std::string>());
  }
  return out;
}

// The text is read and kind-checked by text() first, so a missing key or a non-string fails there
// before the NUL check runs.
std::string CommandArgs::path(std::string_view key) {
  std::string p = text(key);
  if (contains_nul(p)) fail(key, kNulInPathText);
  return p;
}

std::optional<std::string> CommandArgs::optional_path(std::string_view key) {
  std::optional<std::string> p = optional_text(key);
  if (p && contains_nul(*p)) fail(key, kNulInPathText);
  return p;
}

std::vector<std::string> CommandArgs::paths(std::string_view key) {
  std::vector<std::string> out = texts(key);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The index is added to the NUL message so the caller can tell which element is at fault.
    if (contains_nul(out[i])) fail(key, std::string(kNulInPathText) + " (index " + std::to_string(i) + ")");
  }
  return out;
}

std::vector<std::uint8_t> CommandArgs::bytes(std::string_view key) {
  const json& v = required(key);
  if (!v.is_array()) fail(key, "expected an array of integers from 0 to 255, " + found(v));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  // Non-negative integers parse as number_unsigned, negative integers as number_integer, and any
  // value written with a point (1.0 included) as number_float. The unsigned-kind test therefore
  // refuses negatives and fractions before the range check.
  for (std::size_t i = 0; i < v.size(); ++i) {
    const json& b = v[i];
    // Checked by hand: get<std::uint8_t>() would wrap 256 to 0 and cut 1.5 to 1.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      fail(key, "expected an integer from 0 to 255 at index " + std::to_string(i) + ", " + found(b));
    }
    // The check above bounds the value to 0..255, so the narrowing cast keeps it unchanged.
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

AnnotFile CommandArgs::annot_file(std::string_view key) {
  // A missing key is reported by required() before the record rules run. Any other fault uses the
  // record parser's own text as the description.
  auto r = annot_file_from_json(required(key));
  if (!r) fail(key, r.error());
  return std::move(*r);
}

std::vector<GroupMeta> CommandArgs::group_list(std::string_view key) {
  auto r = group_list_from_json(required(key));
  if (!r) fail(key, r.error());
  return std::move(*r);
}

// Always throws. Both the key and the command name go into the text, so the page can tell which
// argument of which call failed.
void CommandArgs::fail(std::string_view key, const std::string& description) const {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                      "`: " + description};
}

// There are three outcomes on the first read. A body that parses to an object is cached. A parse
// failure on a body that starts with '{' gives the parser's own description with no key, because
// the whole object is at fault. Anything else, such as empty text, raw bytes, or valid JSON that
// is not an object like [1,2,3], gives the keyed bytes-payload text. parsed_ is set only on
// success, so after a failure the next read parses again.
const json& CommandArgs::object(std::string_view key) {
  if (!parsed_) {
    auto r = parse_json(body_);
    if (r.ok() && r->is_object()) {
      parsed_ = std::move(*r);
    } else if (!r.ok() && looks_like_object(body_)) {
      // The whole object is at fault, not the member being read.
      throw ArgumentError{"invalid args for command `" + std::string(command_) + "`: " + r.error()};
    } else {
      fail(key, "expected a value for key " + std::string(key) +
                    ", but the call carried a bytes payload instead of a JSON object");
    }
  }
  return *parsed_;
}

const json* CommandArgs::member(std::string_view key) {
  const json& obj = object(key);
  // The lookup is exact and case-sensitive, so "K" does not match "k". The pointer returned points
  // into parsed_ and stays valid as long as this CommandArgs lives.
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const json& CommandArgs::required(std::string_view key) {
  const json* v = member(key);
  if (v == nullptr) fail(key, "missing required key " + std::string(key));
  return *v;
}

}  // namespace quorvel
