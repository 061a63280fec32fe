/*
 * Tests that read_pdf returns a file's exact bytes, passes on the system's read error text, and
 * refuses devices, pseudo-files of unknown size and files over kMaxDocumentBytes. It also checks
 * read_fd_whole's limit on streams without a size, and describe_byte_count's wording.
 */
#include "viewer/read_pdf.h"

#include <gtest/gtest.h>

#include "host/file_read.h"
#include "host/test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;

TEST(ReadPdf, ReadsEveryByte) {
  TempDir dir;
  // The explicit length 16 keeps the bytes after the embedded NUL; without it the string would
  // stop after "%PDF-1.7\n".
  const std::string content("%PDF-1.7\n\0\xff\x80 end", 16);
  testing::write_text(dir.path() / "doc.pdf", content);
  auto bytes = read_pdf(dir.str("doc.pdf"));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, testing::bytes_of(content));

  // An empty file is a success with no bytes, not an error.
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

  // With no name, str() gives the temporary folder itself.
  auto folder = read_pdf(dir.str());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory");
}

// Pseudo-files report a size of 0 whatever they hold (/proc/self/pagemap holds
// gigabytes); they are refused after the first read, not read to the limit.
TEST(ReadPdf, RefusesFilesWhoseSizeCannotBeKnown) {
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"/proc/self/pagemap", kUnknownSizeText},
      {"/proc/self/status", kUnknownSizeText},
      {"/dev/zero", "not a regular file: a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto bytes = read_pdf(c.path);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), c.error);
  }
}

TEST(ReadPdf, RefusesAFileOverTheSizeLimit) {
  TempDir dir;
  // A sparse file reaches one byte over the limit without writing a gigabyte of data.
  testing::write_sparse_file(dir.path() / "huge.pdf", kMaxDocumentBytes + 1);
  auto bytes = read_pdf(dir.str("huge.pdf"));
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "file is larger than 1 GiB");
}

TEST(ReadFdWhole, LimitHoldsForFilesWithoutAKnownSize) {
  // A device reports no size; the limit is enforced on the bytes that arrive.
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A small limit keeps the endless stream short: the read fails once the data passes 100000
  // bytes.
  auto bytes = read_fd_whole(fd, 100000);
  ::close(fd);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "file is larger than 100000 bytes");
}

TEST(ReadPdf, RefusesADeviceBeforeReadingIt) {
  auto bytes = read_pdf("/dev/zero");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "not a regular file: a device");
}

TEST(DescribeByteCount, UsesTheLargestExactUnit) {
  EXPECT_EQ(describe_byte_count(1ull << 30), "1 GiB");
  EXPECT_EQ(describe_byte_count(256ull << 20), "256 MiB");
  EXPECT_EQ(describe_byte_count(3ull << 10), "3 KiB");
  // 1500 is not a multiple of 1024, so it stays in bytes; a count of 1 takes the singular.
  EXPECT_EQ(describe_byte_count(1500), "1500 bytes");
  EXPECT_EQ(describe_byte_count(1), "1 byte");
}

}  // namespace
}  // namespace quorvel
