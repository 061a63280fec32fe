#include "host/file_read.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

// Devices, named pipes and sockets are refused from their metadata, before a
// byte is read: /dev/zero would otherwise be read up to the size limit on the
// main thread, and a pipe would read as an empty file.
TEST(ReadFile, RefusesEverythingThatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.str("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir.str("sock");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "link-to-zero");
  std::filesystem::create_directory(dir.path() / "folder");

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/dev/zero", "not a regular file: a device"},
      {"/dev/null", "not a regular file: a device"},
      {dir.str("link-to-zero"), "not a regular file: a device"},
      {fifo, "not a regular file: a named pipe"},
      {socket_path, "not a regular file: a socket"},
      {dir.str("folder"), "Is a directory"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto whole = read_file_whole(c.path, kMaxStoredFileBytes);
    ASSERT_FALSE(whole.ok()) << c.path;
    EXPECT_EQ(whole.error(), c.error) << c.path;
    auto present = read_file_if_present(c.path);
    ASSERT_FALSE(present.ok()) << c.path;
    EXPECT_EQ(present.error(), c.error) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
  }
  ::close(sock);
}

// Files are read straight into a buffer of their size; the bytes must come
// back exactly, also past the first large page and from where the reader's
// position is (an fd already partly read gives the rest).
TEST(ReadFile, ReadsLargeFilesExactly) {
  TempDir dir;
  std::string text((5u << 20) + 123, '\0');
  for (std::size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  testing::write_text(dir.path() / "big.bin", text);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());

  auto whole = read_file_whole(dir.str("big.bin"), kMaxStoredFileBytes);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(*whole == bytes);

  const int fd = ::open(dir.str("big.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  auto rest = read_fd_whole(fd, kMaxStoredFileBytes);
  ::close(fd);
  ASSERT_TRUE(rest.ok());
  EXPECT_TRUE(std::equal(rest->begin(), rest->end(), bytes.begin() + 1000, bytes.end()));

  auto refused = read_file_whole(dir.str("big.bin"), text.size() - 1);
  ASSERT_FALSE(refused.ok());
}

}  // namespace
}  // namespace quorvel
