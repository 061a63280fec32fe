// Helpers for the core's unit tests: a temporary folder, small file helpers and
// a fake Platform.
// Only test files include this header.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/platform.h"

namespace quorvel::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& rel = "") const { return rel.empty() ? path_.string() : (path_ / rel).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of `size` zero bytes that takes no disk space (a sparse file), for
// testing size limits.
inline void write_sparse_file(const std::filesystem::path& p, std::uintmax_t size) {
  write_text(p, "");
  std::filesystem::resize_file(p, size);
}

// The names of the entries directly in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A loopback TCP port that nothing listened on a moment ago.
inline std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A Platform that records what the core asks of the desktop. post_to_main
// queues the task; the test runs the queue with drain_main().
class FakePlatform : public Platform {
 public:
  std::filesystem::path home;
  std::filesystem::path data;
  std::set<std::filesystem::path> chosen_save_paths;
  std::vector<std::vector<std::uint8_t>> clipboard_images;
  std::vector<std::filesystem::path> revealed;
  std::string clipboard_error;  // when not empty, copying fails with this text
  bool reveal_throws = false;   // stands for a failure the core did not foresee

  FakePlatform() = default;
  explicit FakePlatform(std::filesystem::path home_path) : home(std::move(home_path)) {}

  std::filesystem::path home_dir() const override { return home; }
  std::filesystem::path app_data_dir() const override { return data; }

  Result<void> copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded) override {
    if (!clipboard_error.empty()) return err(clipboard_error);
    clipboard_images.push_back(encoded);
    return {};
  }
  Result<void> reveal_in_file_browser(const std::filesystem::path& path) override {
    if (reveal_throws) throw std::runtime_error("file browser vanished");
    revealed.push_back(path);
    return {};
  }
  bool save_path_was_chosen(const std::filesystem::path& path) const override {
    return chosen_save_paths.count(path) > 0;
  }
  void post_to_main(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    main_queue_.push_back(std::move(task));
  }

  std::size_t pending_main_tasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return main_queue_.size();
  }
  // Runs every queued task (and those they queue) on the calling thread.
  void drain_main() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (main_queue_.empty()) return;
        task = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> main_queue_;
};

}  // namespace quorvel::testing
