/*
 * Tests the JSON helpers through their public functions: for parse_json, surrogate mending, error
 * texts, duplicate keys, number kinds and the nesting limit; replacement in dump_json; the form
 * and exact round trip of append_json_double; JsonWriter's escapes and layouts; and the positions
 * locate_json_value returns.
 */
#include "host/json_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using nlohmann::json;
using quorvel::parse_json;

const std::string kReplacement = "\xEF\xBF\xBD";

struct SurrogateCase {
  const char* json_text;
  std::string expected;
};

TEST(JsonUtilParse, LoneSurrogateEscapesReadAsReplacementCharacter) {
  const SurrogateCase cases[] = {
      {R"("\ud83d")", kReplacement},
      {R"("\ude00")", kReplacement},
      {R"("a\ud83dx")", "a" + kReplacement + "x"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                 // a proper pair
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},                 // upper-case hex
      {R"("\ud83d\ud83d\ude00")", kReplacement + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", kReplacement + kReplacement},
      {R"("\\ud83d")", "\\ud83d"},                               // an escaped backslash, no escape
      {R"("\"\ud800")", "\"" + kReplacement},
      {R"("\ud83d\n")", kReplacement + "\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.json_text);
    ASSERT_TRUE(r.ok()) << c.json_text << ": " << r.error();
    EXPECT_EQ(r->get<std::string>(), c.expected) << c.json_text;
  }
}

TEST(JsonUtilParse, LoneSurrogateInAKeyAndOutsideStrings) {
  // Mending applies to keys as well as values, and the bracket and number outside strings are left
  // alone.
  auto r = parse_json(R"({"k\udc00": ["\ud800", 1]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["k" + kReplacement][0].get<std::string>(), kReplacement);
}

TEST(JsonUtilParse, ErrorsNameTheFaultAndItsPlace) {
  // The first two messages come from nlohmann, with its bracketed id stripped. Duplicates are
  // placed at the key's closing quote: in the last case the second "y" ends at column 19.
  const std::pair<const char*, const char*> cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; "
               "last read: '{} x'; expected end of input"},
      {"{\"a\": 1,\n \"a\": 2}", "duplicate member \"a\" at line 2, column 4"},
      {"[{\"x\": {\"y\": 1, \"y\": 1}}]", "duplicate member \"y\" at line 1, column 19"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = parse_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), expected) << text;
  }
}

TEST(JsonUtilParse, SameKeyInDifferentObjectsIsFine) {
  auto r = parse_json(R"({"a": {"a": 1}, "b": [{"a": 2}, {"a": 3}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["b"][1]["a"], 3);
}

TEST(JsonUtilParse, NumbersKeepTheirKind) {
  // A non-negative integer reads as unsigned, a negative one as integer, and anything with a point
  // as float; 2^64-1 must survive as unsigned.
  auto r = parse_json(R"([1, -1, 1.0, 18446744073709551615])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE((*r)[0].is_number_unsigned());
  EXPECT_TRUE((*r)[1].is_number_integer() && !(*r)[1].is_number_unsigned());
  EXPECT_TRUE((*r)[2].is_number_float());
  EXPECT_EQ((*r)[3].get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(JsonUtilDump, InvalidUtf8IsReplacedNotThrown) {
  json v = {{"name", std::string("a\xFF" "b")}};
  EXPECT_EQ(quorvel::dump_json(v, -1), "{\"name\":\"a" + kReplacement + "b\"}");
  EXPECT_EQ(quorvel::dump_json(json::array(), 2), "[]");
}

std::string number_text(double d) {
  std::string out;
  quorvel::append_json_double(out, d);
  return out;
}

TEST(JsonUtilNumbers, NumberForm) {
  // The cases mark the boundaries: 1e15 has 16 digits before the point and stays plain, while 1e16
  // has 17 and turns scientific; 0.00001 is the smallest plain fraction, while 0.000001 turns
  // scientific.
  const std::pair<double, const char*> cases[] = {
      {120, "120.0"},
      {7.5, "7.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(number_text(value), expected);
}

TEST(JsonUtilNumbers, EveryFormReadsBackToTheSameValue) {
  // Random 64-bit patterns reach subnormals and extreme exponents, and the fixed seed keeps runs
  // repeatable. Comparing bytes also tells -0.0 from 0.0. Each text must parse back as a float,
  // which needs the ".0" on integral values.
  std::mt19937_64 gen(42);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = gen();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = number_text(d);
    double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    auto parsed = parse_json(text);  // and it is JSON
    ASSERT_TRUE(parsed.ok()) << text;
    ASSERT_TRUE(parsed->is_number_float()) << text;
  }
}

TEST(JsonUtilWriter, StringEscapes) {
  quorvel::JsonWriter w(false);
  // Printable ASCII, '/', DEL and valid UTF-8 pass through. "\xC3\x28" gives one replacement
  // followed by '(', since 0x28 is no continuation byte. The encoded surrogate gives one
  // replacement per byte.
  w.string(std::string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80 bad:\xC3\x28\xED\xA0\x80"));
  EXPECT_EQ(w.text(), "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xC3\xA9 \xF0\x9F\x98\x80 bad:" +
                          kReplacement + "(" + kReplacement + kReplacement + kReplacement + "\"");
}

TEST(JsonUtilWriter, LayoutsAndFreeValuesInByteOrder) {
  // Keys that differ in case show the byte order: "B" (0x42) comes before "a" and "b".
  auto v = parse_json(R"({"b": [1, -2, 3.0, {}], "B": {"z": null, "a": [true]}, "a": []})");
  ASSERT_TRUE(v.ok());
  quorvel::JsonWriter compact(false);
  compact.value(*v);
  EXPECT_EQ(compact.text(), R"({"B":{"a":[true],"z":null},"a":[],"b":[1,-2,3.0,{}]})");
  quorvel::JsonWriter indented(true);
  indented.value(*v);
  EXPECT_EQ(indented.text(),
            "{\n"
            "  \"B\": {\n"
            "    \"a\": [\n"
            "      true\n"
            "    ],\n"
            "    \"z\": null\n"
            "  },\n"
            "  \"a\": [],\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    3.0,\n"
            "    {}\n"
            "  ]\n"
            "}");
}

TEST(JsonUtilLocate, FindsValuesByPath) {
  // Containers are placed at their opening bracket and scalars at their last byte: 25 at its '5'
  // in column 9, and the string at its closing quote in column 16. A missing key, or an index past
  // the end, gives {0, 0}.
  const std::string text = "{\n  \"a\": [1, {\"b\": true}],\n  \"c\": 25,\n  \"d\": \"x\\ud800\"\n}";
  using quorvel::JsonPath;
  struct Case {
    JsonPath path;
    std::size_t line, column;
  };
  const Case cases[] = {
      {{}, 1, 1},
      {{std::string("a")}, 2, 8},
      {{std::string("a"), std::size_t{1}}, 2, 12},
      {{std::string("a"), std::size_t{1}, std::string("b")}, 2, 21},
      {{std::string("c")}, 3, 9},
      {{std::string("d")}, 4, 16},
      {{std::string("zz")}, 0, 0},
      {{std::string("a"), std::size_t{2}}, 0, 0},
  };
  for (const auto& c : cases) {
    auto pos = quorvel::locate_json_value(text, c.path);
    EXPECT_EQ(pos.line, c.line) << quorvel::json_path_text(c.path);
    EXPECT_EQ(pos.column, c.column) << quorvel::json_path_text(c.path);
  }
  EXPECT_EQ(quorvel::json_path_text({std::string("snippets"), std::size_t{2}, std::string("page")}),
            "snippets[2].page");
}

}  // namespace

namespace {

// Wraps inner in depth copies of open and close, so nested(2, "[", "]") is "[[1]]".
std::string nested(std::size_t depth, const char* open, const char* close, const char* inner = "1") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonUtilParse, NestingIsLimitedWithoutRecursion) {
  const struct {
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {nested(256, "[", "]"), ""},
      {nested(255, "{\"a\":", "}", "[]"), ""},
      {nested(257, "[", "]"), "lists and objects nested deeper than 256 levels at line 1, column 257"},
      {nested(300, "{\"k\":", "}"), "lists and objects nested deeper than 256 levels at line 1, column 1281"},
      {"[\n" + nested(256, "[", "]") + "\n]", "lists and objects nested deeper than 256 levels at line 2, column 256"},
      // Deep enough to overflow any recursive walk of the tree.
      {nested(25000, "[", "]"), "lists and objects nested deeper than 256 levels at line 1, column 257"},
      {nested(100000, "[{\"r\":", "}]"), "lists and objects nested deeper than 256 levels at line 1, column 769"},
      // Unclosed: the limit is met before the end of the text.
      {std::string(200000, '['), "lists and objects nested deeper than 256 levels at line 1, column 257"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
    auto r = parse_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
