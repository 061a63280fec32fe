/*
 * Table-driven tests of CommandArgs. read() builds a fresh reader for each body, reads key "k",
 * and returns either the value as compact JSON or the full error text. This lets one string
 * comparison cover both successful conversions and refusals. Further tests cover bodies whose
 * object itself is malformed, and a record reader whose key is missing.
 */
#include "host/command_args.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using nlohmann::json;

enum class Reader { Text, OptionalText, Texts, Bytes };

// Reads key "k" of `body` with `reader`; answers the value as compact JSON, or
// the error text.
std::string read(Reader reader, const std::string& body) {
  // A new reader is built for each call, so no parsed body is cached from one case into the next.
  CommandArgs args("cmd", body);
  try {
    switch (reader) {
      case Reader::Text: return json(args.text("k")).dump();
      case Reader::OptionalText: {
        auto v = args.optional_text("k");
        return v ? json(*v).dump() : "null";
      }
      case Reader::Texts: return json(args.texts("k")).dump();
      case Reader::Bytes: {
        std::vector<int> numbers;
        // The bytes are copied into ints, so the expected text is a plain JSON array of numbers
        // such as [0,255,7].
        for (auto b : args.bytes("k")) numbers.push_back(b);
        return json(numbers).dump();
      }
    }
  } catch (const ArgumentError& e) {
    return e.text;
  }
  // Reached only if `reader` holds a value the switch does not list.
  return "unreachable";
}

struct ArgCase {
  Reader reader;
  std::string body;
  std::string want;  // the converted value as JSON, or the whole error text
};

// The cases pin down several rules. Key lookup is case-sensitive. Null is refused by text() but
// means no value for optional_text(). 1.0 is refused because it parses as a floating number, and
// its dump keeps the ".0". The last four bodies are not objects: the empty body and the PNG bytes
// fail to parse and do not start with '{', while [1,2,3] and "k" parse but are not objects. All
// four give the bytes-payload text.
TEST(CommandArgs, ConvertsOrRefusesEachValueType) {
  const std::string bad = "invalid args `k` for command `cmd`: ";
  const std::string not_byte = bad + "expected an integer from 0 to 255 at index ";
  const std::string bytes_payload =
      bad + "expected a value for key k, but the call carried a bytes payload instead of a JSON object";
  const ArgCase cases[] = {
      {Reader::Text, R"({"k":"a/b.pdf"})", R"("a/b.pdf")"},
      {Reader::Text, R"({"k":"","other":1})", R"("")"},
      {Reader::Text, R"({"k":"a\ud800b"})", "\"a\xEF\xBF\xBD" "b\""},  // a lone surrogate reads as U+FFFD
      {Reader::Text, R"({})", bad + "missing required key k"},
      {Reader::Text, R"({"K":"a"})", bad + "missing required key k"},
      {Reader::Text, R"({"k":5})", bad + "expected a string, found the number 5"},
      {Reader::Text, R"({"k":null})", bad + "expected a string, found null"},
      {Reader::Text, R"({"k":["a"]})", bad + "expected a string, found an array"},
      {Reader::OptionalText, R"({})", "null"},
      {Reader::OptionalText, R"({"k":null})", "null"},
      {Reader::OptionalText, R"({"k":""})", R"("")"},
      {Reader::OptionalText, R"({"k":"/usr/bin/python3"})", R"("/usr/bin/python3")"},
      {Reader::OptionalText, R"({"k":3})", bad + "expected a string or null, found the number 3"},
      {Reader::Texts, R"({"k":[]})", "[]"},
      {Reader::Texts, R"({"k":["a","b"]})", R"(["a","b"])"},
      {Reader::Texts, R"({"k":"a"})", bad + "expected an array of strings, found a string"},
      {Reader::Texts, R"({"k":["a",1]})", bad + "expected a string at index 1, found the number 1"},
      {Reader::Bytes, R"({"k":[0,255,7]})", "[0,255,7]"},
      {Reader::Bytes, R"({"k":[]})", "[]"},
      {Reader::Bytes, R"({"k":[1,256]})", not_byte + "1, found the number 256"},
      {Reader::Bytes, R"({"k":[-1]})", not_byte + "0, found the number -1"},
      {Reader::Bytes, R"({"k":[1.5]})", not_byte + "0, found the number 1.5"},
      {Reader::Bytes, R"({"k":[1.0]})", not_byte + "0, found the number 1.0"},
      {Reader::Bytes, R"({"k":["1"]})", not_byte + "0, found a string"},
      {Reader::Bytes, R"({"k":[true]})", not_byte + "0, found a boolean"},
      {Reader::Bytes, R"({"k":[null]})", not_byte + "0, found null"},
      {Reader::Bytes, R"({"k":"AQI="})", bad + "expected an array of integers from 0 to 255, found a string"},
      {Reader::Bytes, R"({"k":{"0":1}})", bad + "expected an array of integers from 0 to 255, found an object"},
      // Bodies that are not an argument object at all.
      {Reader::Text, "", bytes_payload},
      {Reader::Text, "\x89PNG\r\n\x1a\n", bytes_payload},
      {Reader::Text, "[1,2,3]", bytes_payload},
      {Reader::OptionalText, R"("k")", bytes_payload},
  };
  // SCOPED_TRACE puts the failing case's body into any failure report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.reader, c.body), c.want);
  }
}

TEST(CommandArgs, MalformedObjectGivesTheReadersDescription) {
  // A key given twice must be refused by the JSON reader, and its message names the member.
  // rfind(..., 0) == 0 only checks that the text starts with this prefix, so the reader may add
  // position details after it.
  const std::string twice = read(Reader::Text, R"({"k":"a","k":"b"})");
  EXPECT_EQ(twice.rfind("invalid args for command `cmd`: duplicate member \"k\"", 0), 0u) << twice;
  // The cut object starts with '{', so it must give the whole-object error rather than the
  // bytes-payload text.
  const std::string cut = read(Reader::Text, R"({"k": "a",)");
  EXPECT_EQ(cut.rfind("invalid args for command `cmd`: ", 0), 0u) << cut;
  EXPECT_EQ(cut.find("bytes payload"), std::string::npos) << cut;
}

// The record reader goes through required(), so an absent member is reported as a missing key
// before any record rule is checked.
TEST(CommandArgs, RecordArgumentMustBePresent) {
  CommandArgs args("write_annot", R"({"pdfPath":"/d/p.pdf"})");
  try {
    args.annot_file("payload");
    // Reached only if annot_file() returns instead of throwing.
    FAIL() << "a missing payload was accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.text, "invalid args `payload` for command `write_annot`: missing required key payload");
  }
}

}  // namespace
}  // namespace quorvel
