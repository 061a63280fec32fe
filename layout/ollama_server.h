// The local model server the host may start: the executable shipped beside
// the application, run as "serve" on the loopback interface, its output
// relayed line by line to the host's own standard output and error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/result.h"

namespace quorvel {

struct OllamaServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 11434;
  // Finds the shipped executable; its error is the lookup's text.
  std::function<Result<std::filesystem::path>()> locate;
  // The page's origin, which the server must allow to call it.
  std::string app_origin;
  std::chrono::milliseconds probe_timeout{300};
  // At quit: how long the child has after TERM before it is killed.
  std::chrono::milliseconds quit_grace{5000};
  // Where relayed lines go (the prefixed line without its line feed); by
  // default the host's standard output and error.
  std::function<void(bool is_stderr, const std::string& line)> write_line;
};

// The options of the application: port 11434, "binaries/ollama" beside the
// executable, the app's own origin.
OllamaServerOptions bundled_ollama_options();

// Longest relayed line, in bytes; the rest of a longer line is dropped.
inline constexpr std::size_t kRelayLineLimit = 64 * 1024;

class OllamaServer {
 public:
  explicit OllamaServer(OllamaServerOptions options);
  // Stops a child that still runs (as at quit) and joins the relays.
  ~OllamaServer();
  OllamaServer(const OllamaServer&) = delete;
  OllamaServer& operator=(const OllamaServer&) = delete;

  // "external-running", "already-spawned" or "spawned-<pid>"; or the error.
  Result<std::string> start();
  // Sends TERM to the recorded child and forgets it; a later start waits
  // until it has ended.
  void stop();
  // Sends TERM to every child still running, and KILL to those still running
  // after the grace period. Returns once they have ended.
  void stop_at_quit();

  // The recorded child's process id, if any.
  std::optional<pid_t> recorded_child();

 private:
  struct Child;
  void relay(Child* child, int out_fd, int err_fd);
  void signal_group(Child& child, int sig);  // with mutex_ held
  // Waits (up to the quit grace, then KILL) for stopped children to end, and
  // joins the relays of those that ended.
  void wait_for_stopped_children();

  OllamaServerOptions options_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<pid_t> recorded_;
  std::vector<std::unique_ptr<Child>> children_;
};

// One relayed line: `raw` as UTF-8 with invalid sequences replaced, trimmed
// of white space at both ends, after `prefix` and a space.
std::string relay_line(std::string_view prefix, std::string_view raw);

}  // namespace quorvel
