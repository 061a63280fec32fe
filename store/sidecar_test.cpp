/*
 * Exercises the sidecar commands on real files in fresh temporary folders: reads of missing,
 * linked, legacy, current-form, damaged and deeply nested files; plain writes and their layout;
 * and checked writes that compare the file on disk with a version the caller holds. Most tests
 * place bytes with write_text, call one command, then compare both the answer and the bytes left
 * on disk, so a refused command is also shown to leave the file as it was. Versions flow from one
 * command's answer into the next call: read or write, keep the version, then pass it to
 * write_annot_checked. One test runs a second thread that renames files into place while the main
 * loop saves, the two meeting only through atomics.
 */
#include "store/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "host/test_support.h"

namespace {
namespace fs = std::filesystem;
using quorvel::read_annot;
using quorvel::write_annot;

using quorvel::testing::names_in;
using quorvel::testing::read_text;
using quorvel::testing::TempDir;
using quorvel::testing::write_text;

// The compact text every read answers when there is no sidecar: a source of four empty strings and
// three empty lists, with no quorvelVersion member at all.
const char* kEmptyReply = R"({"source":{"path":"","filename":"","title":"","author":""},"snippets":[],"edges":[],"groups":[]})";

// Each snippet's id, legacy group and groups, then the group list, e.g.
// "s1 [a] | s2 [a b] || a: b:" ("s1 (x) [...]" would show a legacy group).
std::string group_summary(const quorvel::AnnotFile& f) {
  // Each snippet closes with "] | " and the group list follows "||", so a file with no snippets
  // summarises as "||" and one with a single ungrouped snippet as "s1 [] | ||".
  std::string out;
  for (const auto& s : f.snippets) {
    // A legacy group would show in parentheses; none of the migration cases expect any, so they
    // also check that the migration clears that member.
    out += s.id + (s.group ? " (" + *s.group + ")" : "") + " [";
    // The space goes before every id but the first: groups {"a", "b"} print as "a b".
    for (std::size_t i = 0; i < s.groups.size(); ++i) out += (i ? " " : "") + s.groups[i];
    out += "] | ";
  }
  out += "||";
  // An empty group name leaves the id followed by a bare colon, as in "a:".
  for (const auto& g : f.groups) out += " " + g.id + ":" + g.name;
  return out;
}

// The suffix is appended to the text as given: "rel/../x" keeps its dots, and this helper takes a
// relative path even though the commands refuse one.
TEST(SidecarPath, AppendsTheSuffixToThePathAsGiven) {
  EXPECT_EQ(quorvel::sidecar_path("/d/paper.pdf"), "/d/paper.pdf.annot.json");
  EXPECT_EQ(quorvel::sidecar_path("rel/../x"), "rel/../x.annot.json");
}

TEST(SidecarRead, NoSidecarIsTheEmptyFileAndCreatesNothing) {
  TempDir dir;
  auto r = read_annot(dir.str("paper.pdf"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(quorvel::annot_file_to_text(*r, false), kEmptyReply);
  // The empty folder shows a read never creates the sidecar.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SidecarRead, DanglingLinkReadsAsNoSidecar) {
  TempDir dir;
  // The link names a file that is not there; unlike the self-link further down, this reads as no
  // sidecar rather than as an error.
  fs::create_symlink("nowhere.json", dir.str("paper.pdf") + ".annot.json");
  auto r = read_annot(dir.str("paper.pdf"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(quorvel::annot_file_to_text(*r, false), kEmptyReply);
}

// The members besides id that make a minimal snippet in these cases; the bad-file cases show that
// leaving out page or rects is an error.
const char* kSnip = R"("page": 1, "text": "", "rects": [])";

struct MigrationCase {
  const char* what;
  std::string file;
  std::string summary;
};

// Each case writes the file, reads it, compares the group summary, and checks the bytes on disk
// are untouched. In the "listed groups come first" case, b is listed, s1 uses a first and s2 then
// uses c, so the list becomes b, a, c.
TEST(SidecarRead, MigrationOfOlderForms) {
  const std::string s = kSnip;
  const MigrationCase cases[] = {
      {"empty legacy list", "[]", "||"},
      {"legacy groups move into groups",
       R"([{"id": "s1", )" + s + R"(, "group": "a"}, {"id": "s2", )" + s + R"(, "group": "b", "groups": ["a"]}])",
       "s1 [a] | s2 [a b] | || a: b:"},
      {"a group already listed stays once",
       R"([{"id": "s1", )" + s + R"(, "group": "x", "groups": ["x", "y"]}])", "s1 [x y] | || x: y:"},
      {"the empty text is an id like any other", R"([{"id": "s1", )" + s + R"(, "group": ""}])", "s1 [] | || :"},
      {"listed groups come first, missing ones follow in order of use",
       R"({"groups": [{"id": "b", "name": "B"}], "snippets": [{"id": "s1", )" + s +
           R"(, "groups": ["a", "b"]}, {"id": "s2", )" + s + R"(, "groups": ["c", "a"]}]})",
       "s1 [a b] | s2 [c a] | || b:B a: c:"},
      {"legacy group in the current form",
       R"({"snippets": [{"id": "s1", )" + s + R"(, "group": "g", "groups": ["h"]}]})", "s1 [h g] | || h: g:"},
      {"two entries with one id are both kept",
       R"({"groups": [{"id": "a", "name": "1"}, {"id": "a", "name": "2"}], "snippets": [{"id": "s1", )" + s +
           R"(, "groups": ["a"]}]})",
       "s1 [a] | || a:1 a:2"},
      {"null legacy group is no group", R"([{"id": "s1", )" + s + R"(, "group": null}])", "s1 [] | ||"},
  };
  // A fresh folder per case keeps one case's sidecar from being read by the next.
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.str("paper.pdf") + ".annot.json", c.file);
    auto r = read_annot(dir.str("paper.pdf"));
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(group_summary(*r), c.summary) << c.what;
    EXPECT_EQ(read_text(dir.str("paper.pdf") + ".annot.json"), c.file) << c.what << ": the migration is only in the answer";
  }
}

TEST(SidecarRead, LegacyListAnswersInTheCurrentForm) {
  TempDir dir;
  // Legacy list with a legacy group and a rect whose keys are given top before left.
  write_text(dir.str("paper.pdf") + ".annot.json", R"([{"id": "s1", "page": 3, "text": "t", "rects": [{"top": 1, "left": 2}], "group": "g"}])");
  auto r = read_annot(dir.str("paper.pdf"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer fills in the defaults (empty comment and created, no tags, kind "text"), moves "g"
  // into groups and adds it to the group list with an empty name; the rect's keys come back
  // sorted, left before top.
  EXPECT_EQ(quorvel::annot_file_to_text(*r, false),
            R"({"source":{"path":"","filename":"","title":"","author":""},"snippets":[{"id":"s1","page":3,"text":"t",)"
            R"("rects":[{"left":2,"top":1}],"comment":"","created":"","groups":["g"],"tags":[],"kind":"text"}],)"
            R"("edges":[],"groups":[{"id":"g","name":""}]})");
}

struct BadFileCase {
  std::string bytes;
  std::string error;
};

TEST(SidecarRead, UnreadableContentIsTheReadersErrorAndChangesNothing) {
  // Syntax faults report the parser's own text; record faults name the path to the member
  // (snippets[1].page in the current form, [0].page in the legacy list) and the place it starts.
  // An empty or blank file is an error here, unlike a missing one. A repeated member is refused at
  // the second occurrence.
  const BadFileCase cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {" \n\t", "parse error at line 2, column 2: syntax error while parsing value - unexpected end of input; "
                "expected '[', '{', or a literal"},
      {"{} {}", "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
                "expected end of input"},
      // a current-form file with a fault inside names the record, the member and the place
      {"{\n  \"snippets\": [{\"id\": \"a\"}]\n}", "snippets[0]: missing member \"page\" at line 2, column 16"},
      {"{\"snippets\": [\n  {\"id\": \"a\", \"page\": 1, \"text\": \"\", \"rects\": []},\n  {\"id\": \"b\", \"page\": -1, \"text\": \"\", \"rects\": []}\n]}",
       "snippets[1].page: expected an unsigned 32-bit integer, found -1 at line 3, column 24"},
      {"[\n  {\"id\": \"a\", \"page\": -1, \"text\": \"\", \"rects\": []}\n]",
       "[0].page: expected an unsigned 32-bit integer, found -1 at line 2, column 24"},
      {"[{\"id\": \"a\", \"page\": 1, \"text\": \"\"}]", "[0]: missing member \"rects\" at line 1, column 2"},
      {"{\"snippets\": [],\n \"snippets\": []}", "duplicate member \"snippets\" at line 2, column 11"},
      {"[{\"id\": \"a\", \"id\": \"b\", \"page\": 1, \"text\": \"\", \"rects\": []}]",
       "duplicate member \"id\" at line 1, column 17"},
      {"[\"\xFF\"]", "parse error at line 1, column 3: syntax error while parsing value - invalid string: "
                     "ill-formed UTF-8 byte; last read: '\"\xFF'"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.str("paper.pdf") + ".annot.json", c.bytes);
    auto r = read_annot(dir.str("paper.pdf"));
    ASSERT_FALSE(r.ok()) << c.bytes;
    EXPECT_EQ(r.error(), c.error) << c.bytes;
    // A failed read never rewrites or repairs the file.
    EXPECT_EQ(read_text(dir.str("paper.pdf") + ".annot.json"), c.bytes);
  }
}

TEST(SidecarRead, LoneSurrogateInTheFileReadsAsReplacementCharacter) {
  TempDir dir;
  // The title holds a lone high surrogate; the text holds a lone low surrogate followed by a valid
  // pair.
  write_text(dir.str("paper.pdf") + ".annot.json",
      R"({"source": {"title": "broken \ud83d end"}, "snippets": [{"id": "s", "page": 1, "text": "\ude00\ud83d\ude00", "rects": []}]})");
  auto r = read_annot(dir.str("paper.pdf"));
  ASSERT_TRUE(r.ok()) << r.error();
  // Each lone surrogate becomes the replacement character, while the valid pair stays one
  // four-byte character.
  EXPECT_EQ(r->source.title, "broken \xEF\xBF\xBD end");
  EXPECT_EQ(r->snippets.at(0).text, "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

// Only a missing file reads as an empty sidecar; anything else that keeps the
// file from being read is an error, so the next save cannot replace it unseen.
TEST(SidecarRead, FailuresOtherThanMissingAreErrors) {
  TempDir dir;
  // A folder at the sidecar's path gives the system's error text for a directory.
  fs::create_directory(dir.str("folder.pdf") + ".annot.json");
  EXPECT_EQ(read_annot(dir.str("folder.pdf")).error(), "Is a directory");

  // The link names itself, so following it never ends.
  fs::create_symlink("loop.pdf.annot.json", dir.str("loop.pdf") + ".annot.json");
  EXPECT_EQ(read_annot(dir.str("loop.pdf")).error(), "Too many levels of symbolic links");

  // A plain file used as a folder in the document's path.
  write_text(dir.path() / "plain", "not a folder");
  EXPECT_EQ(read_annot((dir.path() / "plain" / "x.pdf").string()).error(), "Not a directory");
}

TEST(SidecarWrite, WritesTheIndentedLayoutWithoutFinalLineBreak) {
  TempDir dir;
  // Old content longer than the new text: the exact comparison below shows no tail of it survives
  // the write.
  write_text(dir.str("paper.pdf") + ".annot.json", "old content that is longer than the new one, much longer, really");
  quorvel::AnnotFile f;
  f.quorvelVersion = "0.1";
  f.source.filename = "paper.pdf";
  quorvel::Snippet s;
  s.id = "s1";
  s.page = 2;
  // The rect is built width first; the file shows it left first, while the record members keep
  // their fixed order.
  s.rects.push_back(nlohmann::json{{"width", 0.5}, {"left", 0}});
  f.snippets.push_back(s);
  ASSERT_TRUE(write_annot(dir.str("paper.pdf"), f).ok());
  // Two-space indentation, no final line break, quorvelVersion first because it is set.
  EXPECT_EQ(read_text(dir.str("paper.pdf") + ".annot.json"),
            "{\n"
            "  \"quorvelVersion\": \"0.1\",\n"
            "  \"source\": {\n"
            "    \"path\": \"\",\n"
            "    \"filename\": \"paper.pdf\",\n"
            "    \"title\": \"\",\n"
            "    \"author\": \"\"\n"
            "  },\n"
            "  \"snippets\": [\n"
            "    {\n"
            "      \"id\": \"s1\",\n"
            "      \"page\": 2,\n"
            "      \"text\": \"\",\n"
            "      \"rects\": [\n"
            "        {\n"
            "          \"left\": 0,\n"
            "          \"width\": 0.5\n"
            "        }\n"
            "      ],\n"
            "      \"comment\": \"\",\n"
            "      \"created\": \"\",\n"
            "      \"groups\": [],\n"
            "      \"tags\": [],\n"
            "      \"kind\": \"text\"\n"
            "    }\n"
            "  ],\n"
            "  \"edges\": [],\n"
            "  \"groups\": []\n"
            "}");
  // Only the sidecar remains, so a write leaves no other file behind in the folder.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"paper.pdf.annot.json"});
}

TEST(SidecarWrite, EverySaveWritesExactlyItsOwnTextWhateverTheSaveBeforeIt) {
  TempDir dir;
  // Snippet texts are 40 to 46 characters long, so each count gives a different file size.
  const auto file_of = [](int snippets) {
    quorvel::AnnotFile f;
    for (int i = 0; i < snippets; ++i) {
      quorvel::Snippet s;
      s.id = "s" + std::to_string(i);
      s.text = std::string(static_cast<std::size_t>(40 + i % 7), static_cast<char>('a' + i % 26));
      f.snippets.push_back(s);
    }
    return f;
  };
  // Larger and smaller saves in turn, plain and checked, into two files.
  int round = 0;
  // Rounds alternate a.pdf and b.pdf and every third round (rounds 2 and 5) is checked: a.pdf gets
  // 300, then 0, then 1 snippets, b.pdf gets 2, then 1000, then 40, so both files shrink after
  // growing, once through each kind of save.
  for (int n : {300, 2, 0, 1000, 1, 40}) {
    const std::string pdf = dir.str(round % 2 ? "b.pdf" : "a.pdf");
    const quorvel::AnnotFile f = file_of(n);
    if (round++ % 3 == 2) {
      auto before = quorvel::read_annot_versioned(pdf);
      ASSERT_TRUE(before.ok());
      auto w = quorvel::write_annot_checked(pdf, f, before->version);
      ASSERT_TRUE(w.ok() && w->written) << n;
      // The version's size is the byte length of the indented text just written.
      EXPECT_EQ(w->written->size, quorvel::annot_file_to_text(f, true).size()) << n;
    } else {
      ASSERT_TRUE(write_annot(pdf, f).ok()) << n;
    }
    EXPECT_EQ(read_text(pdf + ".annot.json"), quorvel::annot_file_to_text(f, true)) << n;
  }
}

TEST(SidecarWrite, PayloadFromTheCallReadsBackWithDefaultsAndWithoutPageOnlyMembers) {
  TempDir dir;
  // The payload carries members the record does not keep (anchor, meta, paletteSlot, hidden) next
  // to pos, which it does.
  auto body = quorvel::parse_json(R"({"pdfPath": "x", "payload": {"quorvelVersion": "0.1",
      "snippets": [{"id": "s1", "page": 1, "text": "q", "rects": [], "anchor": null, "meta": {"source": "ai"},
                    "pos": {"x": 3, "y": -0.5}}],
      "groups": [{"id": "g", "name": "G", "paletteSlot": 2, "hidden": true}]}})");
  ASSERT_TRUE(body.ok());
  auto payload = quorvel::annot_file_from_json((*body)["payload"]);
  ASSERT_TRUE(payload.ok()) << payload.error();
  ASSERT_TRUE(write_annot(dir.str("paper.pdf"), *payload).ok());
  auto back = read_annot(dir.str("paper.pdf"));
  ASSERT_TRUE(back.ok()) << back.error();
  // Read back, only pos survives, its x as the floating-point 3.0; the dropped members are gone
  // and the defaults are filled in.
  EXPECT_EQ(quorvel::annot_file_to_text(*back, false),
            R"({"quorvelVersion":"0.1","source":{"path":"","filename":"","title":"","author":""},)"
            R"("snippets":[{"id":"s1","page":1,"text":"q","rects":[],"comment":"","created":"","groups":[],"tags":[],)"
            R"("pos":{"x":3.0,"y":-0.5},"kind":"text"}],"edges":[],"groups":[{"id":"g","name":"G"}]})");
}

TEST(SidecarWrite, MissingFolderFailsAndWritesNothing) {
  TempDir dir;
  // The document's folder does not exist, so the write fails with the system's text and creates
  // nothing in the temporary folder.
  auto r = write_annot((dir.path() / "gone" / "paper.pdf").string(), quorvel::AnnotFile{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SidecarWrite, LinkedSidecarIsWrittenThroughAndTheLinkStays) {
  TempDir dir;
  fs::create_directory(dir.path() / "store");
  write_text(dir.path() / "store" / "real.json", "[]");
  // A relative link to an existing file below the document's folder.
  fs::create_symlink("store/real.json", dir.str("paper.pdf") + ".annot.json");
  ASSERT_TRUE(write_annot(dir.str("paper.pdf"), quorvel::AnnotFile{}).ok());
  // The link itself stays a link; only its target changes.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.str("paper.pdf") + ".annot.json")));
  // Thirteen characters: the opening brace, line break, two spaces and the quoted "source" with
  // its colon, showing the target now holds the current form.
  EXPECT_EQ(read_text(dir.path() / "store" / "real.json").substr(0, 13), "{\n  \"source\":");
}

}  // namespace

namespace {

// A sidecar whose one rect nests `depth` lists deep, as a shipped or damaged
// file could hold it.
std::string sidecar_with_deep_rect(std::size_t depth) {
  // Depth 2 gives the rect "[[0]]", inside the rect list of the one snippet.
  std::string rect(depth, '[');
  rect += "0";
  rect.append(depth, ']');
  return R"({"snippets":[{"id":"s1","page":1,"text":"t","rects":[)" + rect + "]}]}";
}

TEST(SidecarRead, DeepNestingIsAReaderErrorAndTheFileStaysAsItWas) {
  const struct {
    std::size_t depth;
    std::string error;  // empty: reads
  } cases[] = {
      {250, ""},
      {252, ""},  // the deepest rect: the file, its list, the snippet and the rect list take four levels
      {253, "lists and objects nested deeper than 256 levels at line 1, column 306"},
      {12000, "lists and objects nested deeper than 256 levels at line 1, column 306"},
      {25000, "lists and objects nested deeper than 256 levels at line 1, column 306"},
  };
  for (const auto& c : cases) {
    // Names the depth in any failure message.
    SCOPED_TRACE(c.depth);
    TempDir dir;
    const std::string pdf = dir.str("paper.pdf");
    const std::string text = sidecar_with_deep_rect(c.depth);
    write_text(pdf + ".annot.json", text);
    auto r = read_annot(pdf);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ(r->snippets.size(), 1u);
      // Written back, the file grows only by its indentation, not with the
      // square of its depth.
      ASSERT_TRUE(write_annot(pdf, *r).ok());
      EXPECT_LT(read_text(pdf + ".annot.json").size(), 200u * 1024u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      // A refused file is left byte for byte.
      EXPECT_EQ(read_text(pdf + ".annot.json"), text);
    }
  }
}

TEST(SidecarCommands, PathsHoldingNulAreRefusedBeforeAnyFileWork) {
  TempDir dir;
  write_text(dir.path() / ".bashrc", "keep");
  // Seven bytes: a NUL, then "/x.pdf". Handed to the system as a C string, the path would end at
  // the NUL, just after the folder's text.
  const std::string pdf = dir.str() + std::string("\0/x.pdf", 7);
  auto r = read_annot(pdf);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a path must not contain a NUL character");
  auto w = write_annot(pdf, quorvel::AnnotFile{});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "a path must not contain a NUL character");
  // Only the file placed beforehand remains, so neither command touched the folder.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".bashrc"});
}

}  // namespace

namespace {

using quorvel::read_annot_versioned;
using quorvel::SidecarVersion;
using quorvel::write_annot_checked;

// The text "text of <id>" gives the tests a nine-character span they can swap for another of the
// same length, keeping the file's size.
quorvel::AnnotFile one_snippet(const std::string& id) {
  quorvel::AnnotFile f;
  quorvel::Snippet s;
  s.id = id;
  s.page = 1;
  s.text = "text of " + id;
  f.snippets.push_back(s);
  return f;
}

// Sets the file's modification time, so a change within the clock's tick
// still shows.
void set_mtime(const std::string& path, long sec) {
  // The first entry is the access time, the second the modification time; both get whole seconds
  // with zero nanoseconds, and flags 0 follow a link.
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(SidecarCheckedWrite, WritesWhenTheFileIsAsExpectedAndAnswersTheNewVersion) {
  TempDir dir;
  const std::string pdf = dir.str("paper.pdf");
  // With no file, the read answers no version.
  auto none = read_annot_versioned(pdf);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->version.has_value());
  auto first = write_annot_checked(pdf, one_snippet("a"), std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->written.has_value());
  auto read = read_annot_versioned(pdf);
  ASSERT_TRUE(read.ok());
  // The version a write answers equals the one a later read finds, so either can be passed as
  // expected.
  EXPECT_EQ(read->version, first->written);
  auto second = write_annot_checked(pdf, one_snippet("b"), read->version);
  ASSERT_TRUE(second.ok() && second->written);
  EXPECT_EQ(read_annot(pdf)->snippets.at(0).id, "b");
  // Touched but not changed: the hash matches and the write goes through.
  set_mtime(pdf + ".annot.json", 1000);
  auto touched = write_annot_checked(pdf, one_snippet("c"), second->written);
  ASSERT_TRUE(touched.ok() && touched->written);
  EXPECT_EQ(read_annot(pdf)->snippets.at(0).id, "c");
  // A file that is gone is written again.
  fs::remove(pdf + ".annot.json");
  auto again = write_annot_checked(pdf, one_snippet("d"), touched->written);
  ASSERT_TRUE(again.ok() && again->written);
  EXPECT_EQ(read_annot(pdf)->snippets.at(0).id, "d");
}

TEST(SidecarCheckedWrite, AFileChangedElsewhereIsAnsweredAndNotOverwritten) {
  TempDir dir;
  const std::string pdf = dir.str("paper.pdf");
  const std::string side = pdf + ".annot.json";
  auto mine = write_annot_checked(pdf, one_snippet("a"), std::nullopt);
  ASSERT_TRUE(mine.ok() && mine->written);
  // Same size, other bytes, and the old time: only the hash tells.
  const std::string before = read_text(side);
  // Same length as the file just written, so the size cannot tell the two apart.
  std::string other = before;
  other.replace(other.find("text of a"), 9, "text of z");
  // The first pass leaves the new time in place; the second restores the old seconds and expects a
  // stamp one nanosecond off, so a difference only in nanoseconds still leads to the bytes being
  // read and their hash compared.
  for (bool same_time : {false, true}) {
    write_text(side, other);
    if (same_time) set_mtime(side, mine->written->mtime_sec);
    SidecarVersion expected = *mine->written;
    if (same_time) expected.mtime_nsec = 1;  // a stamp that differs only in nanoseconds
    auto r = write_annot_checked(pdf, one_snippet("b"), expected);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->changed.has_value());
    EXPECT_FALSE(r->written.has_value());
    // The answer carries the other program's content for the caller to merge.
    EXPECT_EQ(r->changed->file.snippets.at(0).text, "text of z");
    // Nothing of the refused save reached the disk.
    EXPECT_EQ(read_text(side), other);
  }
  // Expecting no file while there is one is a change too.
  auto fresh = write_annot_checked(pdf, one_snippet("b"), std::nullopt);
  ASSERT_TRUE(fresh.ok() && fresh->changed);
  EXPECT_EQ(read_text(side), other);
}

TEST(SidecarCheckedWrite, AChangedFileThatCannotBeReadIsAnErrorAndStaysByteForByte) {
  TempDir dir;
  const std::string pdf = dir.str("paper.pdf");
  const std::string side = pdf + ".annot.json";
  auto mine = write_annot_checked(pdf, one_snippet("a"), std::nullopt);
  ASSERT_TRUE(mine.ok() && mine->written);
  // An unfinished object: the file changed and no longer reads as a sidecar.
  write_text(side, "{\"snippets\": [");
  auto r = write_annot_checked(pdf, one_snippet("b"), mine->written);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("changed by another program and cannot be read"), std::string::npos) << r.error();
  EXPECT_EQ(read_text(side), "{\"snippets\": [");
}

TEST(SidecarVersionJson, RoundTripsAndRefusesOtherValues) {
  // The seven members in declaration order: size, modification seconds and nanoseconds, hash,
  // inode, change seconds and nanoseconds.
  const SidecarVersion v{1234, 1700000000, 5, 0x0123456789abcdefull, 77, 1700000001, 6};
  const auto j = quorvel::sidecar_version_to_json(v);
  // Keys come out sorted; times as seconds, a dot and nine nanosecond digits; the hash zero-padded
  // to 16 hex digits; size and inode as numbers.
  EXPECT_EQ(j.dump(),
            R"({"ctime":"1700000001.000000006","hash":"0123456789abcdef","ino":77,"mtime":"1700000000.000000005","size":1234})");
  auto back = quorvel::sidecar_version_from_json(j);
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, v);
  // JSON null reads as no version, not as an error.
  auto none = quorvel::sidecar_version_from_json(nlohmann::json());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Refused: a string, a version missing mtime and hash, a negative size, a time with trailing
  // text, and a hash shorter than 16 digits.
  for (const char* bad : {R"("x")", R"({"size":1})", R"({"size":-1,"mtime":"1.0","hash":"0123456789abcdef"})",
                          R"({"size":1,"mtime":"1.0x","hash":"0123456789abcdef"})",
                          R"({"size":1,"mtime":"1.0","hash":"01234"})"}) {
    EXPECT_FALSE(quorvel::sidecar_version_from_json(nlohmann::json::parse(bad)).ok()) << bad;
  }
}

namespace {

// Sets the file's times to exactly those of `v`, as `cp -p`, `tar` or
// `touch -r` restore them.
void set_mtime_exactly(const std::string& path, const SidecarVersion& v) {
  // Restores the nanoseconds as well, unlike set_mtime.
  struct timespec times[2] = {{v.mtime_sec, v.mtime_nsec}, {v.mtime_sec, v.mtime_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(SidecarCheckedWrite, ASameSizeChangeWithItsOldTimeRestoredIsStillSeen) {
  struct Case {
    const char* what;
    std::function<void(const std::string& side, const std::string& text)> change;
  };
  // Rewriting in place keeps the inode; the rename brings in a new one. In both, size and
  // modification time match the expected version, leaving the change time, the inode or the hash
  // to tell the change.
  const std::vector<Case> cases = {
      {"rewritten in place", [](const std::string& side, const std::string& text) { write_text(side, text); }},
      {"replaced by a copy",
       [](const std::string& side, const std::string& text) {
         write_text(side + ".copy", text);
         fs::rename(side + ".copy", side);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string pdf = dir.str("paper.pdf");
    const std::string side = pdf + ".annot.json";
    auto mine = write_annot_checked(pdf, one_snippet("a"), std::nullopt);
    ASSERT_TRUE(mine.ok() && mine->written);
    std::string other = read_text(side);
    other.replace(other.find("text of a"), 9, "text of z");
    c.change(side, other);
    // Applied after the change, so the change's own write does not leave a new modification time.
    set_mtime_exactly(side, *mine->written);
    auto r = write_annot_checked(pdf, one_snippet("b"), mine->written);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->changed.has_value());
    EXPECT_EQ(r->changed->file.snippets.at(0).text, "text of z");
    EXPECT_EQ(read_text(side), other);
  }
}

// Another program writes the sidecar (by rename, as editors and sync tools
// do) whenever this side has taken in its last write, while this side saves
// as fast as it can: every one of its writes must reach this side, through a
// `changed` answer, however the two interleave.
TEST(SidecarCheckedWrite, NoWriteOfAnotherProgramLandingDuringASaveIsLost) {
  TempDir dir;
  const std::string pdf = dir.str("paper.pdf");
  const std::string side = pdf + ".annot.json";
  constexpr int kTheirWrites = 150;
  // Holds the number k of the other program's latest write the main loop has read from a changed
  // answer; -1 before any.
  std::atomic<int> seen{-1};  // the last of their writes this side took in
  std::atomic<bool> done{false};
  int lost = 0;
  std::thread other([&] {
    for (int k = 0; k < kTheirWrites; ++k) {
      const std::string text = quorvel::annot_file_to_text(one_snippet("theirs-" + std::to_string(k)), true);
      write_text(side + ".theirs", text);
      // The rename puts a complete file in place in one step, as the test's opening comment
      // describes.
      fs::rename(side + ".theirs", side);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (seen.load() < k && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
      if (seen.load() < k) ++lost;
    }
    done = true;
  });
  std::optional<SidecarVersion> expected;
  quorvel::AnnotFile state = one_snippet("mine");
  while (!done) {
    // The state is never merged: after each changed answer the next save, with the new version,
    // writes "mine" over their file again.
    auto r = write_annot_checked(pdf, state, expected);
    if (!r.ok()) {
      ADD_FAILURE() << r.error();
      break;
    }
    if (r->written) {
      expected = r->written;
      continue;
    }
    for (const auto& s : r->changed->file.snippets) {
      // substr(7) skips "theirs-" to reach the write's number.
      if (s.id.starts_with("theirs-")) seen = std::max(seen.load(), std::stoi(s.id.substr(7)));
    }
    // Taking the changed file's version lets the next save go through unless yet another write
    // lands first.
    expected = r->changed->version;
  }
  other.join();
  EXPECT_EQ(lost, 0);
  // Their last write is number 149, so every write was seen.
  EXPECT_EQ(seen.load(), kTheirWrites - 1);
}

TEST(SidecarVersionJson, AVersionWithoutInodeAndChangeTimeIsTakenAndMatchesNoFileStamp) {
  auto v = quorvel::sidecar_version_from_json(
      nlohmann::json::parse(R"({"size":3,"mtime":"1.5","hash":"0123456789abcdef"})"));
  ASSERT_TRUE(v.ok() && v->has_value());
  // The inode defaults to zero when the member is absent.
  EXPECT_EQ((*v)->ino, 0u);
  // When present, an inode or change time of the wrong type is still refused.
  for (const char* bad : {R"({"size":3,"mtime":"1.5","hash":"0123456789abcdef","ino":"x"})",
                          R"({"size":3,"mtime":"1.5","hash":"0123456789abcdef","ctime":"soon"})"}) {
    EXPECT_FALSE(quorvel::sidecar_version_from_json(nlohmann::json::parse(bad)).ok()) << bad;
  }
}

// A sidecar that is a link, as an unpacked archive or a shared folder can
// bring one, is written through only to an existing file in the document's
// folder; every other link holds the save with a text saying where it leads.
TEST(SidecarWrite, ALinkLeadingOutOfTheDocumentsFolderOrNowhereIsRefused) {
  struct Case {
    const char* link;  // the sidecar's link text, relative to the document's folder "docs"
    const char* refusal;  // part of the error text; null: written through
  };
  const std::vector<Case> cases = {
      {"../home/.bash_aliases", "outside the document's folder"},
      {"../home/missing", "which does not exist"},
      {"gone.json", "which does not exist"},
      {"sub/real.json", nullptr},
      {"real.json", nullptr},
      {"out/real.json", "outside the document's folder"},  // "out" links to the home folder
  };
  for (const auto& c : cases) {
    for (bool checked : {false, true}) {
      SCOPED_TRACE(std::string(c.link) + (checked ? " (checked)" : ""));
      TempDir dir;
      write_text(dir.path() / "home" / ".bash_aliases", "alias ls='ls -F'");
      write_text(dir.path() / "home" / "real.json", "[]");
      write_text(dir.path() / "docs" / "real.json", "[]");
      write_text(dir.path() / "docs" / "sub" / "real.json", "[]");
      // A folder link from docs to the home folder, making "out/real.json" resolve outside the
      // document's folder.
      fs::create_directory_symlink("../home", dir.path() / "docs" / "out");
      const std::string pdf = dir.str("docs/paper.pdf");
      const fs::path side = pdf + ".annot.json";
      fs::create_symlink(c.link, side);
      const fs::path aim = dir.path() / "docs" / c.link;
      const std::string aim_before = fs::exists(aim) ? read_text(aim) : "<none>";
      std::string error;
      if (checked) {
        auto r = write_annot_checked(pdf, one_snippet("a"), std::nullopt);
        if (!r.ok()) error = r.error();
        else if (!r->written) error = "answered changed";
      } else {
        auto r = write_annot(pdf, one_snippet("a"));
        if (!r.ok()) error = r.error();
      }
      // In every case, refused or written through, the sidecar stays a link.
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(side)));
      if (c.refusal) {
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_NE(error.find(c.link), std::string::npos) << error;
        EXPECT_EQ(fs::exists(aim) ? read_text(aim) : "<none>", aim_before);
        EXPECT_EQ(read_text(dir.path() / "home" / ".bash_aliases"), "alias ls='ls -F'");
      } else if (checked) {
        // "[]" is a sidecar, so the checked write answers it as changed.
        EXPECT_EQ(error, "answered changed");
      } else {
        EXPECT_EQ(error, "");
        EXPECT_EQ(read_annot(pdf)->snippets.at(0).id, "a");
      }
    }
  }
}

TEST(SidecarCommands, EmptyAndRelativeDocumentPathsAreRefusedBeforeAnyFileWork) {
  TempDir dir;
  const fs::path cwd = fs::current_path();
  // Runs inside the temporary folder, so any relative path used would land where names_in can see
  // it.
  fs::current_path(dir.path());
  // The empty path is refused with the same text as the relative ones.
  for (const std::string pdf : {"", "paper.pdf", "./paper.pdf", "docs/paper.pdf"}) {
    SCOPED_TRACE("'" + pdf + "'");
    const std::string text = "a document path must be absolute";
    auto r = read_annot(pdf);
    EXPECT_EQ(r.ok() ? "" : r.error(), text);
    auto rv = read_annot_versioned(pdf);
    EXPECT_EQ(rv.ok() ? "" : rv.error(), text);
    auto w = write_annot(pdf, one_snippet("a"));
    EXPECT_EQ(w.ok() ? "" : w.error(), text);
    auto wc = write_annot_checked(pdf, one_snippet("a"), std::nullopt);
    EXPECT_EQ(wc.ok() ? "" : wc.error(), text);
  }
  // The working directory is restored before the final check, so later tests run where they
  // started.
  fs::current_path(cwd);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A NUL ends the text for the reader, so what follows would be lost by the
// next save: the file is damaged, and a save over it is held.
TEST(SidecarRead, AFileHoldingANulIsDamagedAndStaysByteForByte) {
  TempDir dir;
  const std::string pdf = dir.str("paper.pdf");
  const std::string side = pdf + ".annot.json";
  const std::string full = quorvel::annot_file_to_text(one_snippet("a"), true);
  // The indented text with a NUL before its closing brace; the other case has a complete "[]"
  // followed by a NUL and more text.
  const std::string text = full.substr(0, full.size() - 1) + std::string("\0", 1) + "}";
  for (const std::string& bytes : {std::string("[]") + std::string("\0", 1) + "[{\"id\":\"lost\"}]", text}) {
    write_text(side, bytes);
    auto r = read_annot(pdf);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("NUL"), std::string::npos) << r.error();
    auto rv = read_annot_versioned(pdf);
    EXPECT_FALSE(rv.ok());
    // A checked save that expects no file still reports that the file cannot be read, instead of
    // overwriting it.
    auto w = write_annot_checked(pdf, one_snippet("b"), std::nullopt);
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("cannot be read"), std::string::npos) << w.error();
    // Every refusal leaves the file exactly as written.
    EXPECT_EQ(read_text(side), bytes);
  }
}
