// The layout model's download: one bounded, streamed GET into a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/result.h"

namespace quorvel::layout {

// The public model hub that serves the layout model, and the model's path on it.
inline constexpr std::string_view kDefaultModelHub = "https://huggingface.co";
inline constexpr std::string_view kModelHubPath = "/Kreuzberg/layout-models/resolve/main/rtdetr/model.onnx";
// A loopback hub for the end-to-end tests; it counts only under automation.
inline constexpr std::string_view kTestModelHubEnv = "QUORVEL_TEST_MODEL_HUB";

// The hub to use: `test_hub` when `webdriver` is exactly "1" and `test_hub` is
// exactly "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"; otherwise
// the default.
std::string model_hub_from(const char* webdriver, const char* test_hub);
// The same from this process's environment, read once.
const std::string& model_hub();

struct DownloadLimits {
  long connect_timeout_s = 15;
  // Abort when fewer than `low_speed_bytes` a second arrive for `low_speed_s`.
  long low_speed_bytes = 1024;
  long low_speed_s = 30;
  // The whole download must end within this many seconds, however steadily
  // (and slowly) the bytes come.
  long overall_s = 30 * 60;
  // The body's size must be more than min_bytes and at most max_bytes.
  std::uint64_t min_bytes = 1ull << 20;
  std::uint64_t max_bytes = 1ull << 30;
  // Plain http is allowed only for a loopback test hub.
  bool allow_http = false;
  // Extra certificate authority (tests with a self-signed hub); empty: the system's.
  std::string ca_file;
};

// Downloads `url` into `target` (created or truncated, 0666 before the mask).
// A transport failure, a status of 400 or more, a missing or out-of-bounds
// Content-Length, a body that does not match it or a download that outlasts
// its overall deadline answers "model download failed: " and the reason; a file that cannot be created or written answers
// the system's text. On failure `target` is removed.
Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              const DownloadLimits& limits);

}  // namespace quorvel::layout
