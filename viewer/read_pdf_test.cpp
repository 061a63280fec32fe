#include "viewer/read_pdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/file_read.h"
#include "host/test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;

TEST(ReadPdf, ReadsEveryByte) {
  TempDir dir;
  const std::string content("%PDF-1.7\n\0\xff\x80 end", 16);
  testing::write_text(dir.path() / "doc.pdf", content);
  auto bytes = read_pdf(dir.str("doc.pdf"));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, testing::bytes_of(content));

  testing::write_text(dir.path() / "empty.md", "");
  auto empty = read_pdf(dir.str("empty.md"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ReadPdf, AnswersTheSystemsReadError) {
  TempDir dir;
  auto missing = read_pdf(dir.str("missing.pdf"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto folder = read_pdf(dir.str());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(ReadPdf, RefusesAFileOverTheSizeLimit) {
  TempDir dir;
  const std::string path = dir.str("huge.pdf");
  // A sparse file: its size is over the limit without using the disk.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxDocumentBytes + 1)), 0);
  ::close(fd);

  auto bytes = read_pdf(path);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "file is larger than 1 GiB");
}

TEST(ReadFileWhole, LimitHoldsForFilesWithoutAKnownSize) {
  // A device reports no size; the limit is enforced on the bytes that arrive.
  auto bytes = read_file_whole("/dev/zero", 100000);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "file is larger than 100000 bytes");
}

TEST(DescribeByteCount, UsesTheLargestExactUnit) {
  EXPECT_EQ(describe_byte_count(1ull << 30), "1 GiB");
  EXPECT_EQ(describe_byte_count(256ull << 20), "256 MiB");
  EXPECT_EQ(describe_byte_count(3ull << 10), "3 KiB");
  EXPECT_EQ(describe_byte_count(1500), "1500 bytes");
  EXPECT_EQ(describe_byte_count(1), "1 byte");
}

}  // namespace
}  // namespace quorvel
