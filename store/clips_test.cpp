/*
 * Tests clip images stored as files in a hidden clip folder beside a document. The tests cover
 * clip id rules, and writing, replacing, reading and deleting clips. They also check how image
 * paths resolve and which ones are refused, and that symbolic links in place of the folder or the
 * file are refused. A race test plants links while writes run. Further tests cover relative, empty
 * and NUL-holding document paths. Each test works in its own temporary folder and checks
 * afterwards that nothing outside the clip folder changed.
 */
#include "store/clips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::TempDir;

struct ClipIdCase {
  std::string id;
  bool valid;
};

TEST(ClipId, AcceptsOnlyShortAsciiNames) {
  // The cases cover the length limit at 64 and 65 characters, and a space, a slash, a dot and
  // non-ASCII bytes, each refused.
  const ClipIdCase cases[] = {
      {"a-b_C9", true},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {std::string(64, 'x'), true},
      {"", false},
      {std::string(65, 'x'), false},
      {"a b", false},
      {"a/b", false},
      {"a.b", false},
      {"..", false},
      {"\xC3\xA9", false},  // é
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_valid_clip_id(c.id), c.valid);
  }
}

TEST(WriteClip, InvalidIdIsRefusedBeforeAnyFileWork) {
  TempDir dir;
  const std::string pdf = dir.str("paper.pdf");
  // Each id is refused with the same message, whatever else is wrong with it.
  for (const std::string& id : std::vector<std::string>{"", "a b", "../x", std::string(65, 'a')}) {
    auto r = write_clip(pdf, id, {1, 2});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid clip_id");
  }
  // The clip folder must not exist, which shows the id check comes before any folder is made.
  EXPECT_FALSE(fs::exists(dir.path() / ".paper.pdf.clips"));
}

TEST(WriteClip, StoresTheBytesBesideTheDocumentAndReplacesThem) {
  TempDir dir;
  const std::string pdf = dir.str("docs/paper.pdf");
  // A document whose folder is gone gets no folders made for it.
  auto missing = write_clip(pdf, "x1", {1});
  ASSERT_FALSE(missing.ok());
  // The error text ends with the missing folder's path.
  EXPECT_EQ(missing.error(), "the document's folder does not exist: " + dir.str("docs"));
  // Nothing at all was created in the temporary folder.
  EXPECT_TRUE(testing::names_in(dir.path()).empty());
  fs::create_directory(dir.path() / "docs");
  auto first = write_clip(pdf, "x1", {0x89, 'P', 'N', 'G'});
  ASSERT_TRUE(first.ok()) << first.error();
  // The result is the image path relative to the document's folder: the clip folder's name, a
  // slash, then the id with ".png".
  EXPECT_EQ(*first, ".paper.pdf.clips/x1.png");
  const fs::path file = dir.path() / "docs/.paper.pdf.clips/x1.png";
  EXPECT_EQ(testing::read_text(file), "\x89PNG");

  // Writing the same id again replaces the earlier bytes whole.
  auto second = write_clip(pdf, "x1", {7});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(testing::read_text(file), "\x07");
  // Nothing but the clip itself is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteClip, DocumentPathWithoutParentOrName) {
  // "/" splits into no names at all, so it has no parent.
  for (const char* pdf : {"/"}) {
    auto r = write_clip(pdf, "x1", {1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "PDF has no parent directory");
  }
  TempDir dir;
  // "sub/.." has a parent, but its last component is "..", so it has no file name and is refused
  // with the file-name message.
  auto r = write_clip(dir.str("sub/.."), "x1", {1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PDF filename not utf8");
}

struct ResolveCase {
  std::string pdf;
  std::string image;
  std::string want;  // the resolved path, or the error text
  // Whether resolving is expected to succeed; it decides whether want is compared with the path or
  // with the error.
  bool ok;
};

TEST(ResolveClip, ConfinesImagePathsToTheDocumentsClipFolder) {
  const std::string outside = "image_path must name a file in a clip folder beside the source document";
  const std::string dotdot = "image_path must not contain '..' segments";
  const ResolveCase cases[] = {
      {"/docs/paper.pdf", ".paper.pdf.clips/x1.png", "/docs/.paper.pdf.clips/x1.png", true},
      {"/docs/paper.pdf", "./.paper.pdf.clips/x1.png", "/docs/.paper.pdf.clips/x1.png", true},
      {"/docs/paper.pdf", ".paper.pdf.clips/./x1.png", "/docs/.paper.pdf.clips/x1.png", true},
      {"/docs/paper.pdf", ".paper.pdf.clips/pasted-image", "/docs/.paper.pdf.clips/pasted-image", true},
      {"/home/u/.quorvel/clipboard", ".clipboard.clips/c1.png", "/home/u/.quorvel/.clipboard.clips/c1.png", true},
      {"/docs/paper.pdf", "/etc/passwd", "image_path must be relative to the source document", false},
      {"/docs/paper.pdf", "../x.png", dotdot, false},
      {"/docs/paper.pdf", "sub/../x.png", dotdot, false},
      {"/docs/paper.pdf", ".paper.pdf.clips/../paper.pdf", dotdot, false},
      {"/docs/paper.pdf", ".paper.pdf.clips/..", dotdot, false},
      {"/docs/paper.pdf", "paper.pdf", outside, false},
      {"/docs/paper.pdf", "paper.pdf.annot.json", outside, false},
      // The folder of the document's old name, after a rename outside the app.
      {"/docs/paper.pdf", ".other.pdf.clips/x1.png", "/docs/.other.pdf.clips/x1.png", true},
      {"/docs/paper.pdf", ".clips/x1.png", outside, false},
      {"/docs/paper.pdf", "..clips/x1.png", outside, false},
      {"/docs/paper.pdf", "other.pdf.clips/x1.png", outside, false},
      {"/docs/paper.pdf", ".paper.pdf.clip/x1.png", outside, false},
      {"/docs/paper.pdf", ".paper.pdf.clips/sub/x1.png", outside, false},
      {"/docs/paper.pdf", ".paper.pdf.clips", outside, false},
      {"/docs/paper.pdf", ".paper.pdf.clips/", outside, false},
      {"/docs/paper.pdf", ".paper.pdf.clips//x1.png", outside, false},
      {"/docs/paper.pdf", "", outside, false},
      {"/", ".clips/x.png", "source has no parent directory", false},
      {"", ".clips/x.png", "a document path must be absolute", false},
      {"paper.pdf", ".paper.pdf.clips/x1.png", "a document path must be absolute", false},
      {"/docs/..", "..clips/x.png", "source has no file name", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdf + " + " + c.image);
    auto r = resolve_clip(c.pdf, c.image);
    // On a mismatch the message shows whichever of the path or the error came back.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r->string() : r.error());
    EXPECT_EQ(c.ok ? r->string() : r.error(), c.want);
  }
}

// A fixture with a document in a temporary folder, the path of its clip folder, and a victim file
// elsewhere. The tests check that the victim survives.
class ClipFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::string pdf = dir.str("paper.pdf");
  fs::path clips = dir.path() / ".paper.pdf.clips";
  fs::path victim = dir.path() / "elsewhere/victim.txt";

  // The victim exists before each test, so a redirected write or delete would show in its content.
  void SetUp() override { testing::write_text(victim, "keep me"); }
};

TEST_F(ClipFiles, ReadBackWhatWasWritten) {
  ASSERT_TRUE(write_clip(pdf, "x1", {1, 2, 3}).ok());
  // Reading through "./" gives the same file as the plain image path.
  auto bytes = read_clip(pdf, "./.paper.pdf.clips/x1.png");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{1, 2, 3}));

  auto missing = read_clip(pdf, ".paper.pdf.clips/x2.png");
  ASSERT_FALSE(missing.ok());
  // A missing clip reports the system's text for the failed open.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(ClipFiles, DeleteReportsTheRealOutcome) {
  // No clip folder at all, and a clip that is gone: already absent, success.
  EXPECT_TRUE(delete_clip(pdf, ".paper.pdf.clips/x1.png").ok());
  ASSERT_TRUE(write_clip(pdf, "x1", {1}).ok());
  EXPECT_TRUE(delete_clip(pdf, ".paper.pdf.clips/x1.png").ok());
  EXPECT_FALSE(fs::exists(clips / "x1.png"));
  EXPECT_TRUE(fs::is_directory(clips));  // the folder stays
  // A second delete finds no file and still succeeds.
  EXPECT_TRUE(delete_clip(pdf, ".paper.pdf.clips/x1.png").ok());

  // Something that cannot be removed as a clip is an error, and stays.
  fs::create_directories(clips / "x2.png");
  auto r = delete_clip(pdf, ".paper.pdf.clips/x2.png");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the clip file is not a regular file");
  EXPECT_TRUE(fs::is_directory(clips / "x2.png"));

  // A path outside the clip folder is refused and removes nothing.
  testing::write_text(dir.path() / "paper.pdf", "%PDF");
  // "paper.pdf" is not inside a clip folder, so resolving fails before any removal is tried.
  auto outside = delete_clip(pdf, "paper.pdf");
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(fs::exists(dir.path() / "paper.pdf"));
}

TEST_F(ClipFiles, LinkedClipFolderIsRefused) {
  // A shared folder may ship a clip folder that is a link to another folder.
  fs::create_directory_symlink(victim.parent_path(), clips);
  const std::string link_text = "the clip folder must not be a symbolic link";

  auto del = delete_clip(pdf, ".paper.pdf.clips/victim.txt");
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error(), link_text);
  auto read = read_clip(pdf, ".paper.pdf.clips/victim.txt");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), link_text);
  // The write's mkdir finds the link already there, so it goes on to the open and fails there.
  auto write = write_clip(pdf, "victim", {1});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), link_text);

  EXPECT_EQ(testing::read_text(victim), "keep me");
  // No clip file appeared in the folder the link points to.
  EXPECT_FALSE(fs::exists(victim.parent_path() / "victim.png"));
}

TEST_F(ClipFiles, LinkedClipFileIsRefused) {
  fs::create_directories(clips);
  // The clip file itself is a link to the victim.
  fs::create_symlink(victim, clips / "x1.png");
  const std::string not_regular = "the clip file is not a regular file";

  auto del = delete_clip(pdf, ".paper.pdf.clips/x1.png");
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error(), not_regular);
  auto write = write_clip(pdf, "x1", {1});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), not_regular);
  // Reading opens with O_NOFOLLOW; the resulting ELOOP is reported as not a regular file.
  auto read = read_clip(pdf, ".paper.pdf.clips/x1.png");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), not_regular);

  EXPECT_EQ(testing::read_text(victim), "keep me");
  // The refused link is neither followed nor removed.
  EXPECT_TRUE(fs::is_symlink(clips / "x1.png"));
}

TEST_F(ClipFiles, CopyHandsTheEncodedBytesToTheClipboard) {
  FakePlatform platform;
  ASSERT_TRUE(write_clip(pdf, "x1", {0x89, 'P', 'N', 'G'}).ok());
  // The clipboard receives exactly the bytes that were written.
  ASSERT_TRUE(copy_image_to_clipboard(platform, pdf, ".paper.pdf.clips/x1.png").ok());
  ASSERT_EQ(platform.clipboard_images.size(), 1u);
  EXPECT_EQ(platform.clipboard_images[0], (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));

  // Setting clipboard_error makes the fake clipboard fail, and that text is passed on unchanged.
  platform.clipboard_error = "unknown image format";
  auto failed = copy_image_to_clipboard(platform, pdf, ".paper.pdf.clips/x1.png");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "unknown image format");

  auto refused = copy_image_to_clipboard(platform, pdf, "../x1.png");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "image_path must not contain '..' segments");
  // The refused path never reached the clipboard, so it still holds one image.
  EXPECT_EQ(platform.clipboard_images.size(), 1u);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A link planted in the clip folder while writes run must never take a write
// outside the folder: the check and the write happen on the opened folder,
// and the final rename replaces whatever stands at the clip's name.
TEST(WriteClip, ALinkPlantedBetweenCheckAndWriteNeverRedirectsIt) {
  testing::TempDir dir;
  const std::string pdf = dir.str("paper.pdf");
  const fs::path outside = dir.path() / "outside.txt";
  testing::write_text(outside, "outside");
  ASSERT_TRUE(write_clip(pdf, "c1", {1}).ok());
  const fs::path clip = dir.path() / ".paper.pdf.clips" / "c1.png";

  std::atomic<bool> stop{false};
  // The planter keeps swapping the clip for a link to a file outside the clip folder while the
  // writes run.
  std::thread planter([&] {
    while (!stop.load()) {
      ::unlink(clip.c_str());
      ::symlink(outside.c_str(), clip.c_str());
    }
  });
  int written = 0;
  for (int i = 0; i < 5000; ++i) {
    // A write can fail when its check sees the planted link, so only successes are counted.
    if (write_clip(pdf, "c1", {'n', 'e', 'w'}).ok()) ++written;
  }
  stop = true;
  planter.join();

  // No write went through the link to the outside file.
  EXPECT_EQ(testing::read_text(outside), "outside");
  // The temporary folder holds only the clip folder and the outside file; nothing was written
  // beside them.
  EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{".paper.pdf.clips", "outside.txt"}));
  // At least one write got through, so the loop did more than fail every time.
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// An empty or relative document path would name the working folder.
TEST(ClipCommands, EmptyAndRelativeDocumentPathsAreRefused) {
  testing::TempDir dir;
  const fs::path cwd = fs::current_path();
  // Working in the temporary folder means any path resolved against the working folder would leave
  // files there.
  fs::current_path(dir.path());
  testing::FakePlatform platform;
  const std::string refused = "a document path must be absolute";
  for (const std::string pdf : {"", "x.pdf", "./x.pdf", "sub/x.pdf"}) {
    SCOPED_TRACE("'" + pdf + "'");
    auto w = write_clip(pdf, "c1", {1});
    // Mapping success to "" makes a wrongly accepted path fail the comparison.
    EXPECT_EQ(w.ok() ? "" : w.error(), refused);
    auto r = read_clip(pdf, ".x.pdf.clips/c1.png");
    EXPECT_EQ(r.ok() ? "" : r.error(), refused);
    auto d = delete_clip(pdf, ".x.pdf.clips/c1.png");
    EXPECT_EQ(d.ok() ? "" : d.error(), refused);
    auto c = copy_image_to_clipboard(platform, pdf, ".x.pdf.clips/c1.png");
    EXPECT_EQ(c.ok() ? "" : c.error(), refused);
  }
  // The working folder is restored before the check, so that later tests run where they started.
  fs::current_path(cwd);
  EXPECT_TRUE(testing::names_in(dir.path()).empty());
}

// The home + "\0/x.pdf" document would otherwise make the home folder its
// "clip folder": .x.pdf.clips/.bashrc would then name the user's .bashrc.
TEST(ClipCommands, DocumentPathsHoldingNulAreRefused) {
  testing::TempDir dir;
  testing::write_text(dir.path() / ".bashrc", "the user's own");
  // The explicit length keeps the NUL and the text after it in the string.
  const std::string pdf = dir.str() + std::string("\0/x.pdf", 7);
  const std::string image = ".x.pdf.clips/.bashrc";
  const std::string refused = "a path must not contain a NUL character";
  testing::FakePlatform platform;

  auto w = write_clip(pdf, "c1", {1});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), refused);
  auto r = read_clip(pdf, image);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused);
  auto d = delete_clip(pdf, image);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), refused);
  auto c = copy_image_to_clipboard(platform, pdf, image);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), refused);
  // Here the NUL sits in the image path, with ".." segments after it; the length 29 keeps all of
  // them.
  auto inner = delete_clip(dir.str("x.pdf"), std::string(".x.pdf.clips/a\0/../../.bashrc", 29));
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error(), refused);

  EXPECT_EQ(testing::read_text(dir.path() / ".bashrc"), "the user's own");
  // Apart from .bashrc, the folder holds nothing: no clip folder was created.
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{".bashrc"});
  EXPECT_TRUE(platform.clipboard_images.empty());
}

}  // namespace
}  // namespace quorvel
