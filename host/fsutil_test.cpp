#include "host/fsutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;

class FsutilTempDir {
 public:
  FsutilTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-fsutil-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~FsutilTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FsutilAtomicWrite, ReplacesTheWholeContent) {
  FsutilTempDir dir;
  fs::path target = dir.path() / "a.json";
  put(target, "a much longer previous content");
  ASSERT_TRUE(quorvel::write_file_atomic(target, "new").ok());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(FsutilAtomicWrite, FailedRenameLeavesNoTemporaryFileAndTheTargetUnchanged) {
  FsutilTempDir dir;
  fs::path target = dir.path() / "taken";
  fs::create_directory(target);  // a folder where the file should go: the rename fails
  put(target / "inside", "kept");
  auto r = quorvel::write_file_atomic(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(slurp(target / "inside"), "kept");
}

TEST(FsutilAtomicWrite, MissingFolderIsTheSystemsError) {
  FsutilTempDir dir;
  auto r = quorvel::write_file_atomic(dir.path() / "gone" / "a.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FsutilAtomicWrite, SymbolicLinkIsWrittenThroughAndKept) {
  FsutilTempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::path real = dir.path() / "real" / "a.json";
  fs::path link = dir.path() / "link.json";
  put(real, "old");
  fs::create_symlink("real/a.json", link);
  ASSERT_TRUE(quorvel::write_file_atomic(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), fs::path("real/a.json"));
  EXPECT_EQ(slurp(real), "new");
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"a.json"});
}

TEST(FsutilAtomicWrite, PermissionBitsOfTheExistingFileAreKept) {
  FsutilTempDir dir;
  fs::path target = dir.path() / "a.json";
  put(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(quorvel::write_file_atomic(target, "new").ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(slurp(target), "new");
}

}  // namespace
