// The transport of the ipc: channel between the page and the router: request
// bodies, read from the request's stream or from a memory file the web process
// module sent, handed on in the order the page sent them (see
// host/request_order.h); large byte results sent back as a memory file; and the
// responses the channel answers with.
#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/router.h"

namespace quorvel::shell {

inline std::string to_std(const char* s) { return s ? std::string(s) : std::string(); }

// Runs the body of a GLib or WebKit callback. No exception may unwind into C
// code (it would end the process); one that escapes is reported on stderr.
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", where);
  }
}

// --- responses ---------------------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

GBytes* bytes_of(std::string s);
GBytes* bytes_of(std::vector<std::uint8_t> v);
// Finishes the request with `body` (taken over).
void finish(WebKitURISchemeRequest* request, guint status, const char* mime, GBytes* body, const Headers& headers);
// The channel's CORS and cache headers.
const Headers& ipc_headers();
// Answers a command and drops the caller's reference to the request.
void answer(WebKitURISchemeRequest* request, Answer a);
Answer json_answer(const nlohmann::json& j);
Answer error_answer(std::string text);

// A parameter of the request's query, or nothing.
std::optional<std::string> query_param(WebKitURISchemeRequest* request, const char* key);

// --- request bodies ------------------------------------------------------------

class RequestBodies {
 public:
  // Takes a request whose body is read, with the body or the text refusing it.
  // Called on the main thread, once per request given to read().
  using HandOn = std::function<void(WebKitURISchemeRequest* request, const std::string& name, std::string body,
                                    std::optional<std::string> error)>;

  explicit RequestBodies(HandOn hand_on);
  ~RequestBodies();
  RequestBodies(const RequestBodies&) = delete;
  RequestBodies& operator=(const RequestBodies&) = delete;

  // Reads the body of a request of the command `name` (whose reference the
  // transport holds until it hands the request on).
  void read(WebKitURISchemeRequest* request, std::string name);

  // A message from the web process; true when it carried a request body.
  bool receive(WebKitUserMessage* message);

  // The page's process ended: bodies it was still to send never come, so the
  // requests waiting for them are refused now rather than when they expire
  // (they would hold up the new page's requests behind them), and the files
  // no request claimed are dropped.
  void page_ended();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// --- large byte results --------------------------------------------------------

// Answers a command's call: byte results from kSharedBytesFrom on go to the
// web process as a memory file when the page's bridge can take them (it asked
// with "shared-bytes=1"), the response then carrying the file's token.
void answer_call(WebKitWebView* view, WebKitURISchemeRequest* request, Answer a);

// Loads the web process module from "webprocess" beside the executable, or
// from the installation's library folder.
void load_web_process_module(WebKitWebContext* context);

}  // namespace quorvel::shell
