/*
 * Parses, locates and writes JSON on top of nlohmann::json. parse_json first runs
 * mend_lone_surrogates over the text, then drives nlohmann's SAX parser through a TrackingIterator
 * whose shared cursor shows how far the parser has read, so DomBuilder can build the tree and
 * refuse duplicate keys and deep nesting with a line and column. locate_json_value replays the
 * same parse with a Locator that stops at the value a JsonPath names, and turns the read offset
 * into a line and column. JsonWriter emits JSON text itself, with append_string and
 * append_json_double fixing the form of strings and numbers.
 */
#include "json_util.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

namespace quorvel {
namespace {

using nlohmann::json;

// ---- lone surrogate escapes ----------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `i`, or -1 when there is none.
long escape_unit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Rewrites every lone surrogate escape inside a string to "\ufffd". The
// replacement has the same length, so positions in the text stay valid.
// Returns the rewritten text, or nothing when the text needs no change.
std::optional<std::string> mend_lone_surrogates(std::string_view s) {
  std::optional<std::string> out;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    long unit = escape_unit(s, i);
    if (unit < 0) {
      ++i;  // an escaped character of its own ("\\", "\"", "\n", ...)
      continue;
    }
    bool lone = false;
    // A high surrogate is kept only when the very next six bytes are a low surrogate escape. A
    // high one followed by another high one, or by anything else, is lone.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long next = escape_unit(s, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Adding 11 here and the loop's ++i moves i past both 6-byte escapes.
        i += 11;  // a proper pair
        continue;
      }
      lone = true;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      lone = true;
    }
    if (lone) {
      // The copy is made on first need. Because each replacement keeps the length, later offsets
      // into the copy match offsets into s.
      if (!out) out.emplace(s);
      std::memcpy(out->data() + i + 2, "fffd", 4);
    }
    i += 5;
  }
  return out;
}

// ---- positions ---------------------------------------------------------------

// Iterates over the text and leaves in `*cursor` how far the parser has read,
// so SAX events can be placed in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The parser reads through operator* and operator++, so after each step *cursor points one past
  // the last byte read.
  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *cursor_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // Only the position is compared, so the begin and end iterators, which share one cursor, compare
  // by where they point.
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char** cursor_;
};

TextPosition position_of(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) offset = text.empty() ? 0 : text.size() - 1;
  TextPosition pos{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = offset - line_start + 1;
  return pos;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Offset of the last character the parser has read; for a number, the
// parser has read one character past it.
std::size_t last_read(const char* base, const char* cursor, bool number) {
  // n is the number of bytes read so far. For a number, trailing non-number bytes are dropped:
  // after "25," the cursor is past the comma, n drops by one, and the result is the offset of '5'.
  std::size_t n = static_cast<std::size_t>(cursor - base);
  if (number) {
    while (n > 0 && !is_number_char(base[n - 1])) --n;
  }
  return n == 0 ? 0 : n - 1;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest is the description.
std::string parser_message(const std::exception& e) {
  // Text without a leading '[' or without "] " is returned whole.
  std::string m = e.what();
  if (!m.empty() && m[0] == '[') {
    auto close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  return m;
}

// ---- the parser's DOM builder --------------------------------------------------

class DomBuilder {
 public:
  // Builds the tree in root from SAX events. stack_ holds the open containers, innermost last, and
  // pending_ is the slot key() made for the next object member. Only the innermost container is
  // ever changed, so a pointer to an element of an outer array stays valid until that element is
  // popped. Returning false stops the parse, and error_ then says why.
  DomBuilder(json& root, std::string_view text, const char* const* cursor)
      : root_(root), text_(text), cursor_(cursor) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json(json::binary_t(std::move(v)))); }

  bool start_object(std::size_t) {
    if (too_deep()) return false;
    json* p = place(json(json::value_t::object));
    stack_.push_back(p);
    return true;
  }
  bool key(json::string_t& k) {
    auto& obj = stack_.back()->get_ref<json::object_t&>();
    auto [it, inserted] = obj.try_emplace(k);
    if (!inserted) {
      TextPosition pos = position_of(text_, last_read(text_.data(), *cursor_, false));
      error_ = "duplicate member " + dump_json(json(k), -1) + " at line " + std::to_string(pos.line) +
               ", column " + std::to_string(pos.column);
      return false;
    }
    pending_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    json* p = place(json(json::value_t::array));
    stack_.push_back(p);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // nlohmann's exception text already carries its own line and column; only the bracketed id is
  // stripped.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = parser_message(e);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool too_deep() {
    // stack_.size() counts the containers already open, so kMaxJsonDepth levels are allowed and
    // the next opening is refused. It is reported at its own bracket: for 257 '[' in a row, that
    // is column 257.
    if (stack_.size() < kMaxJsonDepth) return false;
    TextPosition pos = position_of(text_, last_read(text_.data(), *cursor_, false));
    error_ = "lists and objects nested deeper than " + std::to_string(kMaxJsonDepth) + " levels at line " +
             std::to_string(pos.line) + ", column " + std::to_string(pos.column);
    return true;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  json* place(json&& v) {
    // The first value, arriving with nothing open, becomes the root. Inside an array a value is
    // appended; inside an object it fills the slot key() prepared. The returned address is where a
    // new container lives, for pushing on stack_.
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      auto& arr = top->get_ref<json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  json& root_;
  std::string_view text_;
  const char* const* cursor_;
  std::vector<json*> stack_;
  json* pending_ = nullptr;
  std::string error_;
};

// ---- finding a value by its path -------------------------------------------

class Locator {
 public:
  // Walks the text as a SAX handler and records where the value named by target_ is read. frames_
  // has one entry per open container on the way down, and every value start compares that chain
  // with target_. Finding the value stops the parse by returning false.
  Locator(const JsonPath& target, const char* base, const char* const* cursor)
      : target_(target), base_(base), cursor_(cursor) {}

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(false); }
  bool number_integer(json::number_integer_t) { return scalar(true); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(true); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(true); }
  bool string(json::string_t&) { return scalar(false); }
  bool binary(json::binary_t&) { return scalar(false); }
  bool start_object(std::size_t) { return open(false); }
  bool key(json::string_t& k) {
    frames_.back().key = k;
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<std::size_t> found() const { return found_; }

 private:
  // For an array, next counts the elements seen and index is the current one; for an object, key
  // is the member name last read.
  struct Frame {
    bool array;
    std::size_t next = 0;  // index of the array's next element
    std::size_t index = 0;
    std::string key;
  };

  // Called at the start of every value: is this the value we look for?
  bool here() {
    // Each value inside an array takes the next index, containers included, so in [1, {"b": true}]
    // the object is index 1. Depth must equal the path length, and each step must match in kind as
    // well as value: an index step never matches an object frame.
    if (!frames_.empty() && frames_.back().array) frames_.back().index = frames_.back().next++;
    if (frames_.size() != target_.size()) return false;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.array) {
        const auto* idx = std::get_if<std::size_t>(&target_[i]);
        if (!idx || *idx != f.index) return false;
      } else {
        const auto* key = std::get_if<std::string>(&target_[i]);
        if (!key || *key != f.key) return false;
      }
    }
    return true;
  }
  bool scalar(bool number) {
    if (here()) {
      // A scalar is found at its last byte: a string's closing quote, or a number's last digit,
      // since the number flag backs over the byte read after it.
      found_ = last_read(base_, *cursor_, number);
      return false;
    }
    return true;
  }
  bool open(bool array) {
    if (here()) {
      // A container is found at its opening bracket, the byte just read when its start event
      // fires.
      found_ = last_read(base_, *cursor_, false);
      return false;
    }
    // A container that is not the target is entered, so its members and elements can be compared.
    frames_.push_back(Frame{array, 0, 0, {}});
    return true;
  }

  const JsonPath& target_;
  const char* base_;
  const char* const* cursor_;
  std::vector<Frame> frames_;
  std::optional<std::size_t> found_;
};

// ---- writing ---------------------------------------------------------------------

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0, which is never a continuation byte, so a sequence cut off by the
  // end gives 0. Lead bytes C0, C1, F5 to FF and stray continuation bytes also give 0.
  // "\xED\xA0\x80" encodes a surrogate and is refused.
  auto at = [&](std::size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  auto cont = [&](std::size_t k) { return (at(k) & 0xC0u) == 0x80u; };
  unsigned c = at(i);
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // past U+10FFFF
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

void append_string(std::string& out, std::string_view s) {
  static const char* const hex = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = utf8_length(s, i);
      if (len > 0) {
        i += len;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // a byte that is not UTF-8: U+FFFD
        }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace

// ---- public ------------------------------------------------------------------------

Result<nlohmann::json> parse_json(std::string_view text) {
  // Positions from the parser refer to the mended text, which has the same length as text, so they
  // also hold for the caller's text.
  std::optional<std::string> mended = mend_lone_surrogates(text);
  std::string_view t = mended ? std::string_view(*mended) : text;
  const char* cursor = t.data();
  json root;
  DomBuilder builder(root, t, &cursor);
  bool ok = json::sax_parse(TrackingIterator(t.data(), &cursor), TrackingIterator(t.data() + t.size(), &cursor),
                            &builder);
  // A failed parse with no message from the builder gets a generic one.
  if (!ok) return err(builder.error().empty() ? std::string("malformed JSON") : builder.error());
  return root;
}

std::string dump_json(const nlohmann::json& value, int indent) {
  // ensure_ascii is off, so non-ASCII UTF-8 is written as it is.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Keys are joined with '.', and indices are written as "[n]" without a dot, so a path starting
// with an index reads "[0].a". Keys are written unescaped.
std::string json_path_text(const JsonPath& path) {
  std::string out;
  for (const auto& step : path) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (!out.empty()) out += '.';
      out += *key;
    } else {
      out += '[' + std::to_string(std::get<std::size_t>(step)) + ']';
    }
  }
  return out;
}

// The parse result is ignored, because a false return also means the Locator found its value;
// found() alone decides. In malformed text, a value that comes before the fault still gets a
// position.
TextPosition locate_json_value(std::string_view text, const JsonPath& path) {
  std::optional<std::string> mended = mend_lone_surrogates(text);
  std::string_view t = mended ? std::string_view(*mended) : text;
  const char* cursor = t.data();
  Locator loc(path, t.data(), &cursor);
  (void)json::sax_parse(TrackingIterator(t.data(), &cursor), TrackingIterator(t.data() + t.size(), &cursor), &loc);
  if (!loc.found()) return {};
  return position_of(t, *loc.found());
}

std::string with_text_position(std::string message, std::string_view text, const JsonPath& path) {
  TextPosition pos = locate_json_value(text, path);
  if (pos.line == 0) return message;
  message += " at line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column);
  return message;
}

// Builds the text from the shortest scientific form to_chars gives: the sign is split off, the
// mantissa's digits are joined without the point, and the exponent is parsed. point is the count
// of digits before the decimal point. A point of 1 to 16 gives plain decimal; -4 to 0 gives "0."
// and zeros; anything else stays scientific. For example, 120 is "1.2e+02", with digits "12" and
// point 3, written "120.0"; 1e16 has point 17 and stays "1e16".
void append_json_double(std::string& out, double value) {
  // NaN and infinities have no JSON form and are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // [-]d[.ddd]e[+-]xx
  // -0.0 keeps its sign: "-0e+00" becomes "-0.0".
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  // from_chars takes a leading '-' but not '+', so the '+' was removed; "-05" gives -5.
  std::from_chars(es.data(), es.data() + es.size(), exp);

  const int n = static_cast<int>(digits.size());
  const int point = exp + 1;  // digits before the decimal point
  if (point > 0 && point <= 16) {
    if (n <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp);
  }
}

JsonWriter::JsonWriter(bool indented) : indented_(indented) {}

JsonWriter::JsonWriter(bool indented, std::string&& buffer) : out_(std::move(buffer)), indented_(indented) {
  out_.clear();
}

// level is the number of open containers, at two spaces each.
void JsonWriter::line_break(std::size_t level) {
  if (!indented_) return;
  out_ += '\n';
  out_.append(level * 2, ' ');
}

// first_.back() stays true until something is written in the innermost container, and it decides
// the comma. A value right after key() gets neither comma nor break, since key() wrote them, and a
// top-level value gets none either.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  line_break(first_.size());
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::end_object() {
  // An empty container gets no line break, so it reads "{}" or "[]". Otherwise the closing bracket
  // goes on its own line at the outer level.
  bool empty = first_.back();
  first_.pop_back();
  if (!empty) line_break(first_.size());
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (!empty) line_break(first_.size());
  out_ += ']';
}

// key() writes the member's comma and line break itself, and sets after_key_ so that the value
// that must follow does not add them again.
void JsonWriter::key(std::string_view name) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  line_break(first_.size());
  append_string(out_, name);
  out_ += indented_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void JsonWriter::uint(std::uint64_t number) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, res.ptr);
}

void JsonWriter::int64(std::int64_t number) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, res.ptr);
}

void JsonWriter::float64(double number) {
  before_value();
  append_json_double(out_, number);
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

// Recurses once per nesting level. Members come in the order nlohmann stores them, ascending by
// bytes, so "B" comes before "a".
void JsonWriter::value(const nlohmann::json& v) {
  switch (v.type()) {
    case json::value_t::object:
      begin_object();
      for (const auto& [k, member] : v.items()) {
        key(k);
        value(member);
      }
      end_object();
      break;
    case json::value_t::array:
      begin_array();
      for (const auto& element : v) value(element);
      end_array();
      break;
    case json::value_t::string: string(v.get_ref<const json::string_t&>()); break;
    case json::value_t::boolean: boolean(v.get<bool>()); break;
    case json::value_t::number_integer: int64(v.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: uint(v.get<std::uint64_t>()); break;
    case json::value_t::number_float: float64(v.get<double>()); break;
    default: null(); break;  // null; binary and discarded values have no JSON text
  }
}

}  // namespace quorvel
