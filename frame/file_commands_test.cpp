/*
 * Tests the file commands against real temporary folders and a fake platform. The Listing fixture
 * builds one folder with supported, unsupported, hidden and dot-only names, a subfolder named like
 * a PDF, a link to a listed file and a broken link. Together these pin which entries are listed,
 * their kinds and their byte order. Other tests cover write_file's save-dialog rule, check_paths
 * and reveal_in_finder on existing and missing paths, and the clipboard name. The clipboard test
 * also shows that asking for the name makes no folder, and that the first clip written makes it.
 */
#include "frame/file_commands.h"
#include "store/clips.h"

#include <gtest/gtest.h>

#include "host/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::TempDir;

TEST(DocKind, ComesFromTheExtensionWithoutLetterCase) {
  // Covers the last-dot rule, letter case, hidden names with and without a further extension, an
  // empty extension, no dot at all, and an extension whose bytes fail the UTF-8 check.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a.pdf", "pdf"},          {"B.PDF", "pdf"},         {"a.md", "markdown"},   {"a.Markdown", "markdown"},
      {"a.txt", "text"},         {"a.TEXT", "text"},       {"a.docx", "docx"},     {".hidden.md", "markdown"},
      {"a.tar.md", "markdown"},  {"a.doc", std::nullopt},  {"a.json", std::nullopt}, {".md", std::nullopt},
      {"report.", std::nullopt}, {"noext", std::nullopt},  {"a.pdf.bak", std::nullopt},
      {"a.\xFF", std::nullopt},
  };
  for (const auto& [name, kind] : cases) {
    // Labels a failing case with its input name.
    SCOPED_TRACE(name);
    EXPECT_EQ(doc_kind_for_name(name), kind);
  }
}

class Listing : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    // Among these, "y.json", ".md", "report." and the name that fails the full-path UTF-8 check
    // must all stay out of the listing.
    for (const char* name : {"B.pdf", "a.md", "notes.TXT", "x.docx", "y.json", ".hidden.md", ".md", "report.",
                             "10.txt", "9.txt", "Z.Markdown", "\xC3\xA9.text", "\xFF.pdf"}) {
      testing::write_text(dir.path() / name, "x");
    }
    // A folder named like a PDF is not a regular file, so it is skipped. The file inside it checks
    // that the listing never descends into subfolders.
    fs::create_directory(dir.path() / "z.pdf");
    testing::write_text(dir.path() / "z.pdf/inner.pdf", "x");  // no descent
    // The link is listed under its own path, with the kind taken from its own name.
    fs::create_symlink(dir.path() / "a.md", dir.path() / "c.md");
    // The link's target is never created, so stat fails and the link is skipped.
    fs::create_symlink(dir.path() / "gone.pdf", dir.path() / "broken.pdf");
  }
};

TEST_F(Listing, ListsSupportedFilesInByteOrderWithTheirKinds) {
  auto docs = list_documents(dir.str());
  ASSERT_TRUE(docs.ok()) << docs.error();
  // Expected byte order: '.' sorts before the digits, the digits before upper case, upper case
  // before lower case, and a name whose first byte is above the ASCII range comes last. "10.txt"
  // precedes "9.txt" because '1' is less than '9'.
  const std::pair<const char*, const char*> want[] = {
      {".hidden.md", "markdown"}, {"10.txt", "text"},         {"9.txt", "text"}, {"B.pdf", "pdf"},
      {"Z.Markdown", "markdown"}, {"a.md", "markdown"},       {"c.md", "markdown"},
      {"notes.TXT", "text"},      {"x.docx", "docx"},         {"\xC3\xA9.text", "text"},
  };
  std::vector<DocEntry> expected;
  for (const auto& [name, kind] : want) expected.push_back({(dir.path() / name).string(), kind});
  EXPECT_EQ(*docs, expected);
}

TEST_F(Listing, ListPdfsKeepsOnlyPdfs) {
  auto pdfs = list_pdfs(dir.str());
  ASSERT_TRUE(pdfs.ok());
  // Of the PDF-like entries, the "z.pdf" folder, the broken link and the name that fails the UTF-8
  // check are all excluded, leaving only B.pdf.
  EXPECT_EQ(*pdfs, std::vector<std::string>{(dir.path() / "B.pdf").string()});
}

TEST_F(Listing, AFileOrMissingFolderAnswersTheSystemsError) {
  auto file = list_documents(dir.str("B.pdf"));
  ASSERT_FALSE(file.ok());
  // These are the system's messages for opendir failing on a regular file and on a missing path.
  EXPECT_EQ(file.error(), "Not a directory");
  auto missing = list_pdfs(dir.str("nowhere"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(DocEntries, WrittenCompactWithPathBeforeKind) {
  EXPECT_EQ(doc_entries_to_text({{"/d/a.md", "markdown"}, {"/d/b.pdf", "pdf"}}),
            R"([{"path":"/d/a.md","kind":"markdown"},{"path":"/d/b.pdf","kind":"pdf"}])");
  EXPECT_EQ(doc_entries_to_text({}), "[]");
}

TEST(WriteFile, WritesOnlyAPathChosenInTheSaveDialog) {
  TempDir dir;
  FakePlatform platform;
  const std::string chosen = dir.str("summary.html");
  const std::string other = dir.str("other.html");
  testing::write_text(other, "old");
  // Only this path counts as chosen in the fake platform.
  platform.chosen_save_paths.insert(chosen);

  ASSERT_TRUE(write_file(platform, chosen, testing::bytes_of("<p>one</p>")).ok());
  // The second write replaces the whole file rather than appending to it.
  ASSERT_TRUE(write_file(platform, chosen, testing::bytes_of("two")).ok());
  EXPECT_EQ(testing::read_text(chosen), "two");

  auto refused = write_file(platform, other, testing::bytes_of("new"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "write_file refused: " + other + " was not chosen in a save dialog");
  // A refused write leaves the old content untouched.
  EXPECT_EQ(testing::read_text(other), "old");

  const std::string no_folder = dir.str("gone/x.json");
  // The path is chosen, but its folder is missing, so the write itself fails with the system's
  // error.
  platform.chosen_save_paths.insert(no_folder);
  auto failed = write_file(platform, no_folder, testing::bytes_of("{}"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST(CheckPaths, TellsWhichPathsExist) {
  TempDir dir;
  testing::write_text(dir.path() / "f.pdf", "x");
  fs::create_symlink(dir.path() / "gone", dir.path() / "broken");
  // The five inputs are a folder, a file, a missing path, a broken link and the empty string.
  EXPECT_EQ(check_paths({dir.str(), dir.str("f.pdf"), dir.str("missing"), dir.str("broken"), ""}),
            (std::vector<bool>{true, true, false, false, false}));
  EXPECT_TRUE(check_paths({}).empty());
}

TEST(RevealInFinder, ShowsOnlyExistingPaths) {
  TempDir dir;
  FakePlatform platform;
  auto missing = reveal_in_finder(platform, dir.str("gone.pdf"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "path does not exist: " + dir.str("gone.pdf"));
  // A failed check never reaches the platform.
  EXPECT_TRUE(platform.revealed.empty());

  testing::write_text(dir.path() / "a.pdf", "x");
  ASSERT_TRUE(reveal_in_finder(platform, dir.str("a.pdf")).ok());
  EXPECT_EQ(platform.revealed, std::vector<fs::path>{dir.path() / "a.pdf"});
}

TEST(ClipboardDocPath, NamesClipboardInsideTheHiddenFolder) {
  TempDir dir;
  FakePlatform platform;
  platform.home = dir.path() / "home";
  const std::string want = (dir.path() / "home/.quorvel/clipboard").string();
  // Asking twice gives the same answer, and no state is kept between calls.
  for (int i = 0; i < 2; ++i) {
    auto path = clipboard_doc_path(platform);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, want);
  }
  // Asking for the name makes no folder; the first pasted image does.
  EXPECT_FALSE(fs::exists(dir.path() / "home"));
  // write_clip with Create makes the folders it needs. The bytes are just content here.
  auto clip = write_clip(*clipboard_doc_path(platform), "c1", {0x89, 0x50, 0x4e, 0x47}, DocumentFolder::Create);
  ASSERT_TRUE(clip.ok()) << clip.error();
  EXPECT_TRUE(fs::is_directory(dir.path() / "home/.quorvel"));
  // Only the hidden folder appears; nothing is ever made at the clipboard name itself.
  EXPECT_FALSE(fs::exists(want));

  // An empty home makes usable_home report HOME as unset.
  platform.home.clear();
  auto no_home = clipboard_doc_path(platform);
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error(), "environment variable HOME is not set");

  testing::write_text(dir.path() / "file", "x");
  // With home set to a regular file, the name is still returned because nothing on disk is
  // checked. The failure only shows when write_clip tries to make folders under it.
  platform.home = dir.path() / "file";
  auto blocked = clipboard_doc_path(platform);
  ASSERT_TRUE(blocked.ok()) << blocked.error();
  auto refused = write_clip(*blocked, "c1", {0x89, 0x50, 0x4e, 0x47}, DocumentFolder::Create);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Not a directory");
}

}  // namespace
}  // namespace quorvel
