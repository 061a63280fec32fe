#include "host/shell/ipc_transport.h"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "host/config.h"
#include "host/paths.h"
#include "host/request_order.h"

namespace quorvel::shell {

namespace fs = std::filesystem;
using nlohmann::json;

// --- responses ---------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, guint status, const char* mime, GBytes* body, const Headers& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(h, mime, nullptr);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

GBytes* bytes_of(std::string s) {
  auto* owned = new std::string(std::move(s));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

GBytes* bytes_of(std::vector<std::uint8_t> v) {
  auto* owned = new std::vector<std::uint8_t>(std::move(v));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
}

const Headers& ipc_headers() {
  static const Headers h = {
      {"Access-Control-Allow-Origin", std::string(config::page_origin())},
      {"Cache-Control", "no-store"},
  };
  return h;
}

void answer(WebKitURISchemeRequest* request, Answer a) {
  switch (a.kind) {
    case Answer::Kind::Json:
      finish(request, 200, "application/json", bytes_of(std::move(a.text)), ipc_headers());
      break;
    case Answer::Kind::Bytes:
      finish(request, 200, "application/octet-stream", bytes_of(std::move(a.bytes)), ipc_headers());
      break;
    case Answer::Kind::Error:
      finish(request, 400, "text/plain", bytes_of(std::move(a.text)), ipc_headers());
      break;
  }
  g_object_unref(request);
}

Answer json_answer(const json& j) { return {Answer::Kind::Json, j.dump(-1, ' ', false, json::error_handler_t::replace), {}}; }
Answer error_answer(std::string text) { return {Answer::Kind::Error, std::move(text), {}}; }

std::optional<std::string> query_param(WebKitURISchemeRequest* request, const char* key) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  if (!parsed) return std::nullopt;
  const char* query = g_uri_get_query(parsed);
  std::optional<std::string> value;
  if (GHashTable* params = query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr) {
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, key))) value = v;
    g_hash_table_unref(params);
  }
  g_uri_unref(parsed);
  return value;
}

// --- request bodies ----------------------------------------------------------

// A request body past its first 256 KiB is read with the stream's
// asynchronous reads, so a large one (a 20 MB sidecar) never holds the window
// or the other commands; the page sends bodies from that size on as a memory
// file through the web process module when it is loaded. A body over its
// command's limit is refused as soon as the bytes passing it arrive, or, in a
// memory file, from the file's size. Requests are handed on in the order
// RequestOrder gives.
struct RequestBodies::Impl {
  struct BodyRead {
    Impl* impl = nullptr;
    RequestOrder::Ticket ticket = 0;
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* in = nullptr;
    std::string name;
    std::string body;
    std::size_t limit = 0;
    std::optional<std::string> error;
  };

  HandOn hand_on;
  RequestOrder order;
  std::map<RequestOrder::Ticket, BodyRead*> reads;  // requests not handed on yet

  static constexpr gsize kBodyPiece = 1 << 20;
  static constexpr std::size_t kSyncBodyBytes = 256 * 1024;

  void read(WebKitURISchemeRequest* request, std::string name) {
    auto* job = new BodyRead;
    job->impl = this;
    job->request = request;
    job->limit = request_body_limit(name);
    job->ticket = order.arrive(name);
    job->name = std::move(name);
    reads[job->ticket] = job;
    if (auto token = query_param(request, "shared-body")) {
      take_shared_body(job, *token);
      return;
    }
    job->in = webkit_uri_scheme_request_get_http_body(request);
    if (job->in == nullptr) {
      done(job);
      return;
    }
    // The page sends bodies this small through the stream (larger ones come
    // as a memory file): read at once, they cost less than a hop to a thread.
    char buf[16 * 1024];
    while (job->body.size() < kSyncBodyBytes) {
      GError* e = nullptr;
      const gssize n = g_input_stream_read(job->in, buf, sizeof buf, nullptr, &e);
      if (n < 0) {
        job->error = "could not read the request: " + to_std(e ? e->message : "unknown error");
        g_clear_error(&e);
        done(job);
        return;
      }
      if (n == 0 || !take_piece(job, buf, static_cast<gsize>(n))) {
        done(job);
        return;
      }
    }
    read_next_piece(job);
  }

  // Appends a piece; false (with the refusal as the job's error) when the body
  // passes its command's limit.
  static bool take_piece(BodyRead* job, const char* bytes, gsize size) {
    if (job->body.size() + size > job->limit) {
      job->error = request_too_large_text(job->name, job->limit);
      job->body.clear();
      job->body.shrink_to_fit();
      return false;
    }
    job->body.append(bytes, size);
    return true;
  }

  static void read_next_piece(BodyRead* job) {
    g_input_stream_read_bytes_async(job->in, kBodyPiece, G_PRIORITY_DEFAULT, nullptr, on_body_piece, job);
  }

  static void on_body_piece(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<BodyRead*>(data);
    guarded("reading a request", [&] {
      GError* e = nullptr;
      GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &e);
      if (piece == nullptr) {
        job->error = "could not read the request: " + to_std(e ? e->message : "unknown error");
        g_clear_error(&e);
        job->impl->done(job);
        return;
      }
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(piece, &size));
      if (size == 0) {
        g_bytes_unref(piece);
        job->impl->done(job);
        return;
      }
      const bool taken = take_piece(job, bytes, size);
      g_bytes_unref(piece);
      if (!taken) {
        job->impl->done(job);
        return;
      }
      read_next_piece(job);
    });
  }

  // The body is read or refused: hands on what may go now.
  void done(BodyRead* job) {
    if (job->in != nullptr) {
      g_object_unref(job->in);
      job->in = nullptr;
    }
    for (RequestOrder::Ticket t : order.read(job->ticket)) {
      auto it = reads.find(t);
      if (it == reads.end()) continue;
      std::unique_ptr<BodyRead> next(it->second);
      reads.erase(it);
      hand_on(next->request, next->name, std::move(next->body), std::move(next->error));
    }
  }

  // --- memory files from the page's process ----------------------------------

  // The web process module sends a large body as a memory file with a message
  // and the request names its token. Message and request travel apart, so
  // either may come first; whichever waits for the other is dropped after a
  // while (the request answered with an error).
  struct SharedBody {
    int fd = -1;
    guint64 size = 0;
    BodyRead* waiting = nullptr;  // the request, when it came first
    guint expiry = 0;
  };
  std::map<std::string, SharedBody> shared;  // token -> the half that came first
  static constexpr guint kSharedBodySeconds = 10;

  void expire_later(const std::string& token, SharedBody& b) {
    struct Expiry {
      Impl* impl;
      std::string token;
    };
    b.expiry = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kSharedBodySeconds,
        +[](gpointer p) -> gboolean {
          auto* e = static_cast<Expiry*>(p);
          guarded("a request body", [e] { e->impl->expired(e->token); });
          return G_SOURCE_REMOVE;
        },
        new Expiry{this, token}, +[](gpointer p) { delete static_cast<Expiry*>(p); });
  }

  void expired(const std::string& token) {
    auto it = shared.find(token);
    if (it == shared.end()) return;
    SharedBody b = it->second;
    shared.erase(it);
    if (b.fd >= 0) ::close(b.fd);
    if (b.waiting) {
      b.waiting->error = "could not read the request: its body did not arrive";
      done(b.waiting);
    }
  }

  // Takes the token's entry out of the table, its timer stopped.
  SharedBody claim(std::map<std::string, SharedBody>::iterator it) {
    SharedBody b = it->second;
    shared.erase(it);
    if (b.expiry != 0) g_source_remove(b.expiry);
    b.expiry = 0;
    return b;
  }

  bool receive(WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), "quorvel.shared-body") != 0) return false;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
      return true;
    const gchar* token = nullptr;
    guint64 size = 0;
    g_variant_get(params, "(&st)", &token, &size);
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) return true;
    if (auto it = shared.find(token); it != shared.end()) {
      SharedBody b = claim(it);
      if (b.waiting) {
        read_shared_body(b.waiting, fd, size);
        return true;
      }
      if (b.fd >= 0) ::close(b.fd);  // a token sent twice: the later file counts
    }
    SharedBody& b = shared[token];
    b.fd = fd;
    b.size = size;
    expire_later(token, b);
    return true;
  }

  void take_shared_body(BodyRead* job, const std::string& token) {
    if (auto it = shared.find(token); it != shared.end()) {
      if (it->second.waiting) {
        job->error = "could not read the request: its body was named twice";
        done(job);
        return;
      }
      SharedBody b = claim(it);
      read_shared_body(job, b.fd, b.size);
      return;
    }
    SharedBody& b = shared[token];
    b.waiting = job;
    expire_later(token, b);
  }

  // Reads the memory file on a thread of GIO's pool (tens of megabytes take
  // tens of milliseconds), after checking its size against the message's and
  // the command's limit; the request is handed on back on the main thread.
  struct SharedBodyTask {
    BodyRead* job;
    int fd;
    guint64 size;
  };

  void read_shared_body(BodyRead* job, int fd, guint64 size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<guint64>(st.st_size) != size) {
      job->error = "could not read the request: its body does not have the size it was sent with";
    } else if (size > job->limit) {
      job->error = request_too_large_text(job->name, job->limit);
    }
    if (job->error) {
      ::close(fd);
      done(job);
      return;
    }
    GTask* task = g_task_new(nullptr, nullptr, +[](GObject*, GAsyncResult* result, gpointer data) {
      auto* t = static_cast<SharedBodyTask*>(g_task_get_task_data(G_TASK(result)));
      guarded("a request body", [&] { static_cast<Impl*>(data)->done(t->job); });
    }, this);
    g_task_set_task_data(task, new SharedBodyTask{job, fd, size}, +[](gpointer p) { delete static_cast<SharedBodyTask*>(p); });
    g_task_run_in_thread(task, +[](GTask* task, gpointer, gpointer data, GCancellable*) {
      auto* t = static_cast<SharedBodyTask*>(data);
      std::string& body = t->job->body;
      body.resize(static_cast<std::size_t>(t->size));
      std::size_t at = 0;
      while (at < body.size()) {
        const ssize_t n = ::pread(t->fd, body.data() + at, body.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          t->job->error = std::string("could not read the request: ") + (n < 0 ? std::strerror(errno) : "its body ended early");
          break;
        }
        at += static_cast<std::size_t>(n);
      }
      ::close(t->fd);
      g_task_return_boolean(task, TRUE);
    });
    g_object_unref(task);
  }

  void page_ended() {
    std::vector<std::string> tokens;
    for (const auto& [token, b] : shared) tokens.push_back(token);
    for (const std::string& token : tokens) {
      auto it = shared.find(token);
      if (it == shared.end()) continue;
      if (it->second.expiry != 0) g_source_remove(it->second.expiry);
      it->second.expiry = 0;
      expired(token);
    }
  }

  ~Impl() {
    for (auto& [token, b] : shared) {
      if (b.expiry != 0) g_source_remove(b.expiry);
      if (b.fd >= 0) ::close(b.fd);
    }
  }
};

RequestBodies::RequestBodies(HandOn hand_on) : impl_(std::make_unique<Impl>()) { impl_->hand_on = std::move(hand_on); }
RequestBodies::~RequestBodies() = default;
void RequestBodies::read(WebKitURISchemeRequest* request, std::string name) { impl_->read(request, std::move(name)); }
bool RequestBodies::receive(WebKitUserMessage* message) { return impl_->receive(message); }
void RequestBodies::page_ended() { impl_->page_ended(); }

// --- large byte results ------------------------------------------------------

namespace {

// The web view reads a response stream in small pieces, each a hop between
// processes, which makes tens of megabytes take seconds. When the page's
// bridge can take them (the web process module is loaded), byte results from
// this size on go to the web process as a memory file with a message; the
// response then carries only the file's token.
constexpr size_t kSharedBytesFrom = 256 * 1024;
constexpr char kSharedBytesType[] = "application/x-quorvel-shared-bytes";
unsigned long next_shared_token = 1;

// Copies the bytes into a memory file and sends it to the page's process.
// Nothing when a step fails; the caller then answers the usual way.
std::optional<std::string> send_shared_bytes(WebKitWebView* view, const std::vector<std::uint8_t>& bytes) {
  int fd = memfd_create("quorvel-bytes", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  const bool appended = g_unix_fd_list_append(fds, fd, nullptr) >= 0;
  ::close(fd);
  if (!appended) {
    g_object_unref(fds);
    return std::nullopt;
  }
  std::string token = std::to_string(next_shared_token++);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      "quorvel.shared-bytes", g_variant_new("(st)", token.c_str(), static_cast<guint64>(bytes.size())), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  return token;
}

}  // namespace

void answer_call(WebKitWebView* view, WebKitURISchemeRequest* request, Answer a) {
  if (view && a.kind == Answer::Kind::Bytes && a.bytes.size() >= kSharedBytesFrom &&
      query_param(request, "shared-bytes") == "1") {
    if (auto token = send_shared_bytes(view, a.bytes)) {
      a.bytes.clear();
      a.bytes.shrink_to_fit();
      finish(request, 200, kSharedBytesType, bytes_of(std::move(*token)), ipc_headers());
      g_object_unref(request);
      return;
    }
  }
  answer(request, std::move(a));
}

void load_web_process_module(WebKitWebContext* context) {
  std::error_code ec;
  for (const fs::path& dir : own_file_places(own_executable_dir(), "webprocess")) {
    if (!fs::exists(dir / "libquorvel_webprocess.so", ec)) continue;
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    return;
  }
}

}  // namespace quorvel::shell
