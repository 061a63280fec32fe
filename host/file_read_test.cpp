#include "host/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;

// A missing file and the other failures to open are covered by the sidecar and
// global groups tests; these cover the size limit and named pipes.
TEST(ReadFileIfPresent, RefusesAFileOverTheStoredFileLimit) {
  TempDir dir;
  testing::write_sparse_file(dir.path() / "huge.annot.json", kMaxStoredFileBytes + 1);
  auto bytes = read_file_if_present(dir.path() / "huge.annot.json");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "file is larger than 256 MiB");
}

TEST(ReadFileIfPresent, NamedPipeWithoutAWriterReadsEmptyInsteadOfWaiting) {
  TempDir dir;
  const std::string path = dir.str("pipe.annot.json");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto bytes = read_file_if_present(path);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_TRUE(bytes->has_value());
  EXPECT_EQ(**bytes, "");
}

}  // namespace
}  // namespace quorvel
