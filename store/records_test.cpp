/*
 * Tests the strict JSON reader and the exact writer of the sidecar records. A table of inputs
 * checks which values are refused and the exact error text for each. The written text is then
 * compared byte for byte in indented and compact form, and the compact text is checked against the
 * dump of the ordered tree. A written file is also read back and must write the same text again,
 * and the group list reader and writer are checked on their own. Every sidecar text goes through
 * parse_json and then annot_file_from_json by way of read_text.
 */
#include "store/records.h"

#include <gtest/gtest.h>

namespace {

using quorvel::annot_file_from_json;
using quorvel::annot_file_to_text;
using quorvel::parse_json;

// Parses and reads one sidecar text, using the overload without a fault path, so errors name the
// member but carry no line or column.
quorvel::Result<quorvel::AnnotFile> read_text(const std::string& text) {
  auto doc = parse_json(text);
  // The "parse: " prefix keeps a syntax failure from ever equalling one of the reader's expected
  // error texts.
  if (!doc) return quorvel::err("parse: " + doc.error());
  return annot_file_from_json(*doc);
}

// A file with one snippet: the four required members, then `extra`.
std::string one_snippet(const std::string& extra, const std::string& page = "1") {
  // `extra` is spliced in after "rects": [] inside the same object, so it must begin with a comma.
  // For example, one_snippet("", "-1") gives {"snippets": [{"id": "s", "page": -1, "text": "",
  // "rects": []}]}.
  return R"({"snippets": [{"id": "s", "page": )" + page + R"(, "text": "", "rects": [])" + extra + "}]}";
}

struct RuleCase {
  std::string text;
  std::string error;  // empty: the file reads
};

// The page bounds are traced at both ends: 0 and 4294967295 (2^32 - 1) read, while 4294967296 and
// -1 fail. The value 1.0 fails although it is integral, so the reader goes by the number's form
// and not only by its value. Null is refused for kind, comment, tags, label and name but accepted
// for the optional members. Unknown members such as meta and paletteSlot are ignored. Rect
// elements of any JSON type read, since only rects itself must be a list.
TEST(RecordsRead, TypeRules) {
  const RuleCase cases[] = {
      {one_snippet("", "0"), ""},
      {one_snippet("", "4294967295"), ""},
      {one_snippet("", "-1"), "snippets[0].page: expected an unsigned 32-bit integer, found -1"},
      {one_snippet("", "1.5"), "snippets[0].page: expected an unsigned 32-bit integer, found 1.5"},
      {one_snippet("", "1.0"), "snippets[0].page: expected an unsigned 32-bit integer, found 1.0"},
      {one_snippet("", "4294967296"), "snippets[0].page: expected an unsigned 32-bit integer, found 4294967296"},
      {one_snippet("", "\"1\""), "snippets[0].page: expected an unsigned 32-bit integer, found a string"},
      {one_snippet("", "null"), "snippets[0].page: expected an unsigned 32-bit integer, found null"},
      {R"({"snippets": [{"page": 1, "text": "", "rects": []}]})", "snippets[0]: missing member \"id\""},
      {R"({"snippets": [{"id": "s", "page": 1, "text": ""}]})", "snippets[0]: missing member \"rects\""},
      {R"({"snippets": [{"id": "s", "page": 1, "rects": []}]})", "snippets[0]: missing member \"text\""},
      {R"({"snippets": [{"id": "s", "text": "", "rects": []}]})", "snippets[0]: missing member \"page\""},
      {one_snippet(R"(, "kind": null)"), "snippets[0].kind: expected a string, found null"},
      {one_snippet(R"(, "comment": null)"), "snippets[0].comment: expected a string, found null"},
      {one_snippet(R"(, "tags": null)"), "snippets[0].tags: expected a list, found null"},
      {one_snippet(R"(, "anchor": null, "imagePath": null, "pos": null, "flowPos": null, "group": null)"), ""},
      {one_snippet(R"(, "flowPos": -3)"), "snippets[0].flowPos: expected an unsigned 32-bit integer, found -3"},
      {one_snippet(R"(, "flowPos": 4294967295)"), ""},
      {one_snippet(R"(, "pos": {"x": 1})"), "snippets[0].pos: missing member \"y\""},
      {one_snippet(R"(, "pos": {"x": "1", "y": 2})"), "snippets[0].pos.x: expected a number, found a string"},
      {one_snippet(R"(, "pos": {"x": -1e300, "y": 2})"), ""},
      {one_snippet(R"(, "groups": ["a", 3])"), "snippets[0].groups[1]: expected a string, found 3"},
      {one_snippet(R"(, "groups": ["a", null])"), "snippets[0].groups[1]: expected a string, found null"},
      {one_snippet(R"(, "textNormalized": false)"), "snippets[0].textNormalized: expected a string, found false"},
      {one_snippet(R"(, "meta": {"source": "ai"}, "unknown": [null])"), ""},
      {R"({"snippets": [{"id": "s", "page": 1, "text": "", "rects": {}}]})",
       "snippets[0].rects: expected a list, found an object"},
      {R"({"snippets": [{"id": "s", "page": 1, "text": "", "rects": [null, 1, "x", [], {"a": -1}]}]})", ""},
      {R"({"snippets": [{"id": "s", "page": 1, "text": "", "rects": []}, 7]})",
       "snippets[1]: expected an object, found 7"},
      {R"({"snippets": "x"})", "snippets: expected a list, found a string"},
      {R"({"snippets": null})", "snippets: expected a list, found null"},
      {R"({"source": null})", "source: expected an object, found null"},
      {R"({"source": {"title": 3}})", "source.title: expected a string, found 3"},
      {R"({"source": {"kind": null, "contentHash": null}})", ""},
      {R"({"quorvelVersion": null})", ""},
      {R"({"quorvelVersion": 0.1})", "quorvelVersion: expected a string, found 0.1"},
      {R"({"edges": [{"id": "e", "source": "a"}]})", "edges[0]: missing member \"target\""},
      {R"({"edges": [{"id": "e", "source": "a", "target": "b", "label": null}]})",
       "edges[0].label: expected a string, found null"},
      {R"({"groups": [{"name": "x"}]})", "groups[0]: missing member \"id\""},
      {R"({"groups": [{"id": "g", "color": null, "paletteSlot": 3}]})", ""},
      {R"({"groups": [{"id": "g", "name": null}]})", "groups[0].name: expected a string, found null"},
      {R"([])", "expected an object, found a list"},
      {R"(true)", "expected an object, found true"},
  };
  // Each case must either read, when its error is empty, or fail with exactly the listed text.
  for (const auto& c : cases) {
    auto r = read_text(c.text);
    if (c.error.empty()) {
      // On a case meant to read, the reader's own error is printed to show why it failed.
      EXPECT_TRUE(r.ok()) << c.text << "\n  -> " << r.error();
    } else {
      // ASSERT ends the test here, so error() is never asked of a result that read.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// Reading {} gives default records. The absent optional members stay unset and are left out of the
// writing. The four source strings and the three lists are always written.
TEST(RecordsWrite, EmptyObjectGetsEveryAlwaysMember) {
  auto f = read_text("{}");
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->quorvelVersion);
  EXPECT_FALSE(f->source.kind);
  // Indented form uses two spaces per level and has no line break after the closing brace.
  EXPECT_EQ(annot_file_to_text(*f, true),
            "{\n"
            "  \"source\": {\n"
            "    \"path\": \"\",\n"
            "    \"filename\": \"\",\n"
            "    \"title\": \"\",\n"
            "    \"author\": \"\"\n"
            "  },\n"
            "  \"snippets\": [],\n"
            "  \"edges\": [],\n"
            "  \"groups\": []\n"
            "}");
  // Compact form carries no white space, not even after a colon or comma.
  EXPECT_EQ(annot_file_to_text(*f, false),
            R"({"source":{"path":"","filename":"","title":"","author":""},"snippets":[],"edges":[],"groups":[]})");
}

// The members are given in reverse order yet are written in record order. The defaults are filled
// in: comment and created as empty texts, groups and tags as empty lists, and kind as "text". The
// unset optional members are omitted.
TEST(RecordsWrite, MinimalSnippetGetsItsDefaults) {
  auto f = read_text(R"({"snippets": [{"rects": [], "text": "t", "page": 2, "id": "s1"}]})");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(annot_file_to_text(*f, false),
            R"({"source":{"path":"","filename":"","title":"","author":""},"snippets":[{"id":"s1","page":2,"text":"t",)"
            R"("rects":[],"comment":"","created":"","groups":[],"tags":[],"kind":"text"}],"edges":[],"groups":[]})");
}

// Members in a scrambled order, page-only members, a rect with unsorted and
// extra members: written in record order, rects sorted, page-only dropped.
const char* kFullInput = R"({
  "groups": [{"hidden": true, "paletteSlot": 3, "color": "#ff0000", "name": "Risk", "id": "g1"}],
  "edges": [{"label": "supports", "target": "s2", "source": "s1", "id": "e_1"}],
  "snippets": [
    {"flowPos": 12, "textNormalized": "a b", "anchor": "h1", "contextAfter": "after", "contextBefore": "before",
     "imagePath": "clips/x.png", "kind": "image", "pos": {"y": 7.5, "x": 12}, "tags": ["t"], "groups": ["g1"],
     "group": "old", "created": "2024-01-02T03:04:05.006Z", "comment": "c\n\"q\"", "meta": {"source": "ai"},
     "rects": [{"left": 0.1, "top": 0.25, "width": 1, "height": 0.5, "Zextra": {"b": 2, "a": -1.0}}, 3],
     "text": "é / \u0001", "page": 4, "id": "s1"}
  ],
  "source": {"contentHash": "ab", "kind": "pdf", "author": "A", "title": "T", "filename": "f.pdf", "path": "/d/f.pdf"},
  "quorvelVersion": "0.1"
})";

TEST(RecordsWrite, IndentedLayoutIsExact) {
  auto f = read_text(kFullInput);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(annot_file_to_text(*f, true),
            "{\n"
            "  \"quorvelVersion\": \"0.1\",\n"
            "  \"source\": {\n"
            "    \"path\": \"/d/f.pdf\",\n"
            "    \"filename\": \"f.pdf\",\n"
            "    \"title\": \"T\",\n"
            "    \"author\": \"A\",\n"
            "    \"kind\": \"pdf\",\n"
            "    \"contentHash\": \"ab\"\n"
            "  },\n"
            "  \"snippets\": [\n"
            "    {\n"
            "      \"id\": \"s1\",\n"
            "      \"page\": 4,\n"
            "      \"text\": \"\xC3\xA9 / \\u0001\",\n"
            "      \"rects\": [\n"
            "        {\n"
            "          \"Zextra\": {\n"
            "            \"a\": -1.0,\n"
            "            \"b\": 2\n"
            "          },\n"
            "          \"height\": 0.5,\n"
            "          \"left\": 0.1,\n"
            "          \"top\": 0.25,\n"
            "          \"width\": 1\n"
            "        },\n"
            "        3\n"
            "      ],\n"
            "      \"comment\": \"c\\n\\\"q\\\"\",\n"
            "      \"created\": \"2024-01-02T03:04:05.006Z\",\n"
            "      \"group\": \"old\",\n"
            "      \"groups\": [\n"
            "        \"g1\"\n"
            "      ],\n"
            "      \"tags\": [\n"
            "        \"t\"\n"
            "      ],\n"
            "      \"pos\": {\n"
            "        \"x\": 12.0,\n"
            "        \"y\": 7.5\n"
            "      },\n"
            "      \"kind\": \"image\",\n"
            "      \"imagePath\": \"clips/x.png\",\n"
            "      \"contextBefore\": \"before\",\n"
            "      \"contextAfter\": \"after\",\n"
            "      \"anchor\": \"h1\",\n"
            "      \"textNormalized\": \"a b\",\n"
            "      \"flowPos\": 12\n"
            "    }\n"
            "  ],\n"
            "  \"edges\": [\n"
            "    {\n"
            "      \"id\": \"e_1\",\n"
            "      \"source\": \"s1\",\n"
            "      \"target\": \"s2\",\n"
            "      \"label\": \"supports\"\n"
            "    }\n"
            "  ],\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"id\": \"g1\",\n"
            "      \"name\": \"Risk\",\n"
            "      \"color\": \"#ff0000\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The default dump() of nlohmann's ordered tree uses the same compact separators, so it must equal
// the compact text byte for byte.
TEST(RecordsWrite, CompactTextAndJsonTreeAgree) {
  auto f = read_text(kFullInput);
  ASSERT_TRUE(f.ok()) << f.error();
  const std::string compact = annot_file_to_text(*f, false);
  // These two searches confirm that no line break and no space after a colon slipped into the
  // compact form.
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(compact.find(": "), std::string::npos);
  EXPECT_EQ(annot_file_to_json(*f).dump(), compact);
  // What was written reads back to the same records.
  auto again = read_text(annot_file_to_text(*f, true));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(annot_file_to_text(*again, false), compact);
}

// In a group list, paletteSlot and hidden are ignored. A missing name reads as "" and is always
// written, while a missing color is left out.
TEST(RecordsGroups, ListReadingAndWriting) {
  auto doc = parse_json(R"([{"id": "a", "name": "A", "color": "red", "paletteSlot": 3, "hidden": true}, {"id": "b"}])");
  ASSERT_TRUE(doc.ok());
  auto groups = quorvel::group_list_from_json(*doc);
  ASSERT_TRUE(groups.ok()) << groups.error();
  EXPECT_EQ(quorvel::group_list_to_text(*groups, false),
            R"([{"id":"a","name":"A","color":"red"},{"id":"b","name":""}])");
  EXPECT_EQ(quorvel::group_list_to_text(*groups, true),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",\n    \"color\": \"red\"\n  },\n"
            "  {\n    \"id\": \"b\",\n    \"name\": \"\"\n  }\n]");
  // An empty list in indented form is just "[]", with no line break inside it.
  EXPECT_EQ(quorvel::group_list_to_text({}, true), "[]");

  auto one = quorvel::group_meta_from_json((*doc)[0]);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->color, "red");
  // A single group read directly reports its fault without any member path.
  EXPECT_EQ(quorvel::group_meta_from_json(nlohmann::json::object()).error(), "missing member \"id\"");
  EXPECT_EQ(quorvel::group_list_from_json(nlohmann::json::object()).error(),
            "expected a list of groups, found an object");
  // List errors start at the element index, "[0]", with no leading member name, and refusing a
  // non-list names "a list of groups".
  EXPECT_EQ(quorvel::group_list_from_json(nlohmann::json::array({{{"id", 5}}})).error(),
            "[0].id: expected a string, found 5");
}

}  // namespace
