#include "host/fsutil.h"

#include <gtest/gtest.h>

#include "host/test_support.h"
#include <sys/stat.h>

namespace {
namespace fs = std::filesystem;

using quorvel::testing::names_in;
using quorvel::testing::read_text;
using quorvel::testing::TempDir;
using quorvel::testing::write_text;

TEST(FsutilAtomicWrite, ReplacesTheWholeContent) {
  TempDir dir;
  fs::path target = dir.path() / "a.json";
  write_text(target, "a much longer previous content");
  ASSERT_TRUE(quorvel::write_file_atomic(target, "new").ok());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(FsutilAtomicWrite, FailedRenameLeavesNoTemporaryFileAndTheTargetUnchanged) {
  TempDir dir;
  fs::path target = dir.path() / "taken";
  fs::create_directory(target);  // a folder where the file should go: the rename fails
  write_text(target / "inside", "kept");
  auto r = quorvel::write_file_atomic(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(read_text(target / "inside"), "kept");
}

TEST(FsutilAtomicWrite, MissingFolderIsTheSystemsError) {
  TempDir dir;
  auto r = quorvel::write_file_atomic(dir.path() / "gone" / "a.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FsutilAtomicWrite, SymbolicLinkIsWrittenThroughAndKept) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::path real = dir.path() / "real" / "a.json";
  fs::path link = dir.path() / "link.json";
  write_text(real, "old");
  fs::create_symlink("real/a.json", link);
  ASSERT_TRUE(quorvel::write_file_atomic(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), fs::path("real/a.json"));
  EXPECT_EQ(read_text(real), "new");
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"a.json"});
}

TEST(FsutilAtomicWrite, PermissionBitsOfTheExistingFileAreKept) {
  TempDir dir;
  fs::path target = dir.path() / "a.json";
  write_text(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(quorvel::write_file_atomic(target, "new").ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_text(target), "new");
}

}  // namespace

TEST(FsutilAtomicWrite, ExplicitModeHoldsFromCreationWhateverTheUmaskAndTheOldFile) {
  TempDir dir;
  fs::path target = dir.path() / "private.json";
  write_text(target, "old");
  fs::permissions(target, fs::perms(0666));
  const mode_t old_mask = ::umask(0);
  auto r = quorvel::write_file_atomic(target, "new", 0600);
  ::umask(old_mask);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), 0600u);
}
