/*
 * Picks the model hub and streams one bounded HTTP GET into a file with libcurl. download_to_file
 * opens the target, builds a Transfer on its stack and hands it to two callbacks: on_body checks
 * the response once, on the first body bytes, and appends each chunk to the file descriptor, while
 * on_progress aborts on the overall deadline or on a stop request. Each callback records its
 * reason in the Transfer before returning the value that makes libcurl abort. After
 * curl_easy_perform the function ranks those reasons above the client's own error, flushes and
 * closes the file, and removes it on any failure. curl_global_init runs once per process, before
 * the first transfer.
 */
#include "layout/model_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/config.h"
#include "layout/long_work.h"

namespace quorvel::layout {
namespace {

bool is_loopback_hub(std::string_view hub) {
  for (std::string_view prefix : {std::string_view("http://127.0.0.1:"), std::string_view("https://127.0.0.1:")}) {
    if (hub.substr(0, prefix.size()) != prefix) continue;
    const std::string_view port = hub.substr(prefix.size());
    if (port.empty() || port.size() > 5 || port.front() == '0') return false;
    long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
  }
  return false;
}

// Shared by both callbacks through libcurl's user pointer and owned by download_to_file's stack
// frame. `failure` gets the "model download failed: " prefix when reported, and `system_failure`
// is reported bare. `expected` stays 0 until check_response accepts the length.
struct Transfer {
  int fd = -1;
  CURL* curl = nullptr;
  const DownloadLimits* limits = nullptr;
  std::uint64_t written = 0;
  std::uint64_t expected = 0;
  bool checked = false;   // status and length looked at, on the first body bytes
  std::string failure;    // why the write callback stopped the transfer
  std::string system_failure;
  std::chrono::steady_clock::time_point deadline;
};

// Whole minutes read as minutes and anything else as seconds: 1800 gives "30 minutes", 60 gives "1
// minute" and 90 gives "90 seconds".
std::string duration_text(long seconds) {
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string size_text(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// Looks at the final response before its first body byte is kept.
bool check_response(Transfer& t) {
  // Marked first, so a response is looked at only once, whether on_body or the final check in
  // download_to_file gets to it first.
  t.checked = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    t.failure = "the hub answered HTTP " + std::to_string(status);
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl reports -1 when the length is unknown, as with a chunked body, so such a response is
  // refused rather than streamed without a bound.
  if (length < 0) {
    t.failure = "the hub gave no Content-Length";
    return false;
  }
  const auto n = static_cast<std::uint64_t>(length);
  // The lower bound is exclusive and the upper one inclusive. With the defaults, 1048576 bytes is
  // refused, 1048577 is accepted, 1073741824 is accepted and one byte more is refused.
  if (n <= t.limits->min_bytes || n > t.limits->max_bytes) {
    t.failure = "the model's size of " + size_text(n) + " is not more than " + size_text(t.limits->min_bytes) +
                " and at most " + size_text(t.limits->max_bytes);
    return false;
  }
  t.expected = n;
  return true;
}

// Returning anything other than `n` makes libcurl stop the transfer with a write error; the reason
// left in the Transfer then takes precedence over that error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.checked && !check_response(t)) return 0;
  // Refuses a body larger than its declared length before any of the chunk is written.
  if (t.written + n > t.expected) {
    t.failure = "the body is longer than its Content-Length of " + size_text(t.expected);
    return 0;
  }
  std::size_t done = 0;
  // ::write may store fewer bytes than asked, so the loop resumes at `done` until the whole chunk
  // is out; an EINTR retries, and any other error stops the transfer with the system's text.
  while (done < n) {
    const ssize_t w = ::write(t.fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t.system_failure = std::strerror(errno);
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t.written += n;
  return n;
}

// libcurl calls this periodically even while no bytes arrive, so the deadline is enforced during a
// stall. The deadline is tested before the stop request, so a quit after the deadline reports the
// timeout.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (std::chrono::steady_clock::now() >= t.deadline) {
    t.failure = "it did not finish within " + duration_text(t.limits->overall_s) + "; try again on a faster connection";
    return 1;
  }
  if (!stop_requested()) return 0;
  t.failure = "the application is quitting";
  return 1;
}

// curl_global_init must not run concurrently with itself, so the once_flag serialises the first
// downloads of several threads.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Both conditions must hold: with `webdriver` "1" and a non-loopback `test_hub`, or a loopback hub
// without "1", the default hub is returned.
std::string model_hub_from(const char* webdriver, const char* test_hub) {
  if (webdriver != nullptr && std::string_view(webdriver) == "1" && test_hub != nullptr && is_loopback_hub(test_hub)) {
    return test_hub;
  }
  return std::string(kDefaultModelHub);
}

// The static is initialised on the first call, so later changes to either variable have no effect.
const std::string& model_hub() {
  static const std::string hub = model_hub_from(std::getenv(std::string(config::kWebDriverEnv).c_str()),
                                                std::getenv(std::string(kTestModelHubEnv).c_str()));
  return hub;
}

Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              const DownloadLimits& limits) {
  init_curl_once();
  Transfer t;
  t.limits = &limits;
  // A steady clock, so changes to the wall clock neither extend nor cut the deadline.
  t.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.overall_s);
  // O_TRUNC discards a previous partial file; O_CLOEXEC keeps spawned child processes from
  // inheriting the descriptor.
  t.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // Nothing has been created that needs removing, so the system's text is returned as it stands.
  if (t.fd < 0) return err(std::strerror(errno));
  t.curl = curl_easy_init();
  if (t.curl == nullptr) {
    ::close(t.fd);
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return err("model download failed: the HTTP client could not start");
  }
  // Zero-filled, so a non-empty first byte later shows that libcurl wrote a message.
  char curl_error[CURL_ERROR_SIZE] = {0};
  // Applied to redirects too, so a redirect cannot move an https download onto plain http unless
  // `allow_http` is set.
  const char* protocols = limits.allow_http ? "http,https" : "https";
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_s);
  // The client's own limit backs up the progress check's clearer text.
  curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, limits.overall_s + 5);
  // Keeps libcurl from using signals for its timeouts, which matters because downloads run on
  // worker threads.
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "Quorvel/0.1.0");
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  // libcurl calls the transfer-info callback only with progress turned on.
  curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
  // When set, this file replaces the default set of certificate authorities.
  if (!limits.ca_file.empty()) curl_easy_setopt(t.curl, CURLOPT_CAINFO, limits.ca_file.c_str());

  const CURLcode code = curl_easy_perform(t.curl);
  // The order of precedence runs: a file write error, then a callback's reason, then the client's
  // errors, then the checks that need a finished transfer.
  std::string failure;
  if (!t.system_failure.empty()) {
    failure = t.system_failure;
  } else if (!t.failure.empty()) {
    failure = "model download failed: " + t.failure;
  } else if (code == CURLE_OUT_OF_MEMORY) {
    // The body goes to the file as it arrives, so this is the client giving
    // up on a header over its limit (it says no more than "Out of memory").
    failure = "model download failed: the hub's response headers are too large (more than " +
              std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB), or memory ran out";
  } else if (code != CURLE_OK) {
    failure = "model download failed: " + std::string(curl_error[0] != '\0' ? curl_error : curl_easy_strerror(code));
  } else if (!t.checked && !check_response(t)) {
    failure = "model download failed: " + t.failure;  // an empty body: the status or length decides
  } else if (t.written != t.expected) {
    failure = "model download failed: the body ended after " + size_text(t.written) + " of " + size_text(t.expected);
  }
  // The handle is released before the file is finished. fsync runs only on success, so a file
  // reported as downloaded has reached the disk. An error from close is still reported if nothing
  // failed earlier.
  curl_easy_cleanup(t.curl);
  if (failure.empty() && ::fsync(t.fd) != 0) failure = std::strerror(errno);
  if (::close(t.fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing and hiding the real failure.
    std::filesystem::remove(target, ec);
    return err(failure);
  }
  return {};
}

}  // namespace quorvel::layout
