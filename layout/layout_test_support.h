// Helpers for the layout engine's tests: models made at test time by the
// fixture script with the onnx Python package (Debian's python3-onnx).
// Only test files include this header.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// The interpreter that has the onnx package: QUORVEL_TEST_PYTHON, else the
// system's own (a user's python3 on PATH may lack it).
inline std::string model_python() {
  // An unset or empty QUORVEL_TEST_PYTHON falls back to /usr/bin/python3.
  const char* p = std::getenv("QUORVEL_TEST_PYTHON");
  return p != nullptr && *p != '\0' ? p : "/usr/bin/python3";
}

inline std::filesystem::path model_script() {
  // __FILE__ is this header's path at compile time, so the script is found beside it in the source
  // tree, whatever the working directory.
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / "make_model.py";
}

// Writes the model that `spec` (JSON, see make_model.py) describes to `out`.
inline void make_model(const std::string& spec, const std::filesystem::path& out) {
  // argv points into these strings, so they must outlive g_spawn_sync; the casts only satisfy
  // GLib's non-const argv type.
  const std::string python = model_python();
  const std::string script = model_script().string();
  const std::string target = out.string();
  gchar* argv[] = {const_cast<gchar*>(python.c_str()), const_cast<gchar*>(script.c_str()),
                   const_cast<gchar*>(spec.c_str()), const_cast<gchar*>(target.c_str()), nullptr};
  gchar* err_text = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH is not passed, so the interpreter must be given as a path rather than a
  // bare name. stdout is discarded, and stderr is captured for the error text.
  const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                                    &err_text, &status, &error);
  std::string why = err_text != nullptr ? err_text : "";
  g_free(err_text);
  if (!ran) {
    // When the spawn itself fails, GLib's own message replaces the captured stderr.
    why = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot run " + python + ": " + why);
  }
  // An abnormal or non-zero exit of the script throws, carrying the script's stderr.
  if (!g_spawn_check_wait_status(status, nullptr)) throw std::runtime_error("make_model.py failed: " + why);
}

}  // namespace quorvel::testing

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel::testing {

// A PNG of `width` × `height` filled with one colour (alpha 255 when `alpha`).
inline std::vector<std::uint8_t> solid_png(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                           bool alpha = false) {
  // gdk_pixbuf_fill takes 0xRRGGBBAA; the alpha byte is 0xFF and is ignored when the pixbuf has no
  // alpha channel.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  gdk_pixbuf_fill(pb, (guint32(r) << 24) | (guint32(g) << 16) | (guint32(b) << 8) | 0xFF);
  gchar* buf = nullptr;
  gsize len = 0;
  // The PNG bytes are copied out so the GLib buffer and the pixbuf can be freed here.
  if (!gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr)) throw std::runtime_error("png encode");
  std::vector<std::uint8_t> out(buf, buf + len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

inline std::string file_bytes(const std::filesystem::path& p) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};
inline TestCertificate make_test_certificate(const std::filesystem::path& dir) {
  TestCertificate c{dir / "hub.crt", dir / "hub.key"};
  const std::string key = c.key.string();
  const std::string cert = c.cert.string();
  const gchar* argv[] = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.c_str(), "-out",
                         cert.c_str(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         nullptr};
  gint status = 0;
  // openssl is looked up on PATH and its output is silenced; a spawn failure or a non-zero exit
  // throws.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    throw std::runtime_error("openssl req failed");
  }
  return c;
}

// A stand-in model hub on 127.0.0.1: each request's path goes to `route`,
// whose reply is sent as written (status line, headers and a body that may be
// cut short or never come).
class FakeHub {
 public:
  // One response. The defaults give 200 OK, a Content-Length equal to the body size, and the full
  // body sent.
  struct Reply {
    std::string status = "200 OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    const std::string* body_ref = nullptr;         // served instead of `body`, without a copy
    std::optional<std::uint64_t> content_length;  // default: the body's size
    std::size_t send = std::string::npos;          // bytes of the body actually sent
    bool silent = false;                           // headers, then nothing until the hub stops
  };
  using Route = std::function<Reply(const std::string& path)>;

  // TLS is set up before the socket, so a bad certificate throws before any thread starts. The
  // listener binds loopback port 0 so the kernel picks a free port, which getsockname reads back.
  // The serving thread starts last, once port_ and ctx_ are set.
  explicit FakeHub(Route route, const TestCertificate* tls = nullptr) : route_(std::move(route)) {
    if (tls != nullptr) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (SSL_CTX_use_certificate_file(ctx_, tls->cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("tls setup failed");
      }
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("fake hub cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stopping_ is set before the listener is shut down, so serve's next poll returns and silent
  // connections leave their wait loop. The socket and TLS context are freed only after both kinds
  // of thread are joined.
  ~FakeHub() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
  std::string origin() const { return (ctx_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  // Polls with a 50 ms timeout so stopping_ is checked even when no client comes. Each accepted
  // connection gets its own thread in connections_, which only this thread touches until the
  // destructor joins them.
  void serve() {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) < 0 || stopping_) return;
      if (!(p.revents & POLLIN)) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] { answer(fd); });
    }
  }
  // A failed TLS handshake closes the connection without recording a path.
  void answer(int fd) {
    SSL* ssl = nullptr;
    if (ctx_ != nullptr) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        return;
      }
    }
    auto send_all = [&](const char* data, std::size_t n) {
      while (n > 0) {
        // SSL_write takes an int length, so each write is capped at 1 MiB. MSG_NOSIGNAL keeps a
        // client that has gone from raising SIGPIPE.
        const long w = ssl ? SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)))
                           : ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
      }
      return true;
    };
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers, or until the client closes; any request
    // body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const long r = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      request.append(buf, static_cast<std::size_t>(r));
    }
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    // The path is the text between the first two spaces of the request line, and it is empty when
    // there is no space at all.
    const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
    }
    const Reply reply = route_(path);
    const std::string& body = reply.body_ref != nullptr ? *reply.body_ref : reply.body;
    std::string head = "HTTP/1.1 " + reply.status + "\r\nConnection: close\r\n";
    // Content-Length may disagree with the body, and extra headers are appended as given; the
    // tests use both to make cut or oversized replies.
    head += "Content-Length: " + std::to_string(reply.content_length.value_or(body.size())) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    if (send_all(head.data(), head.size()) && !reply.silent) {
      send_all(body.data(), std::min(reply.send, body.size()));
    }
    while (reply.silent && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  }

  Route route_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

}  // namespace quorvel::testing
