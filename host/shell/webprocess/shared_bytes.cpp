// Loaded into the web view's own process. Large byte results of commands come
// from the host as a memory file passed with a message instead of through the
// response stream, which the web view reads in small pieces; this turns such a
// file into an ArrayBuffer.
//
// The page's bridge takes them with __quorvelTakeSharedBytes(token), or a part
// at a time with __quorvelSharedBytesSize(token) and
// __quorvelCopySharedBytes(token, into, offset): functions this module puts on
// the main frame's window of the app's pages.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "host/huge_pages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr char kMessage[] = "quorvel.shared-bytes";
// The window's page: the app's scheme, or in a development build the
// development server's page.
#ifdef QUORVEL_DEV_SERVER
constexpr char kAppSchemePrefix[] = "http://localhost:1420/";
#else
constexpr char kAppSchemePrefix[] = "quorvel-app:";
#endif
constexpr char kTakeFunction[] = "__quorvelTakeSharedBytes";
constexpr char kSizeFunction[] = "__quorvelSharedBytesSize";
constexpr char kCopyFunction[] = "__quorvelCopySharedBytes";
// The other way: a large request body goes to the host as a memory file, so
// it does not hold up the requests sent after it.
constexpr char kBodyMessage[] = "quorvel.shared-body";
constexpr char kPutFunction[] = "__quorvelPutSharedBody";

WebKitWebPage* app_page = nullptr;
unsigned long next_body_token = 1;

struct Mapping {
  void* data = nullptr;
  size_t size = 0;
  guint expiry = 0;  // the timer that drops the mapping if the page never takes it
  unsigned long arrival = 0;
  bool copying = false;  // the page has begun to copy it a part at a time
};

// The page takes its bytes as soon as the command's answer reaches it; bytes
// still untaken after this long belong to a call that gave up (a closed view,
// an error on the page's side) and are dropped.
constexpr guint kUntakenSeconds = 10;
// Nor do untaken bytes add up past this: the oldest not being copied are
// dropped first to make room (the newest is always kept, however large).
constexpr size_t kUntakenBytes = 512u << 20;
unsigned long next_arrival = 1;

// token → mapped file, until the page takes it.
std::map<std::string, Mapping>& pending() {
  static std::map<std::string, Mapping> m;
  return m;
}

void unmap(gpointer data, size_t size) {
  if (data && size) munmap(data, size);
}

void drop(Mapping& m) {
  if (m.expiry != 0) g_source_remove(m.expiry);
  m.expiry = 0;
  unmap(m.data, m.size);
}

gboolean on_untaken(gpointer token) {
  auto& all = pending();
  if (auto it = all.find(static_cast<const char*>(token)); it != all.end()) {
    it->second.expiry = 0;  // this source ends by returning G_SOURCE_REMOVE
    unmap(it->second.data, it->second.size);
    all.erase(it);
  }
  return G_SOURCE_REMOVE;
}

void expire_later(const std::string& token, Mapping& m) {
  if (m.expiry != 0) g_source_remove(m.expiry);
  m.expiry = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kUntakenSeconds, on_untaken, g_strdup(token.c_str()), g_free);
}

// Drops the oldest untaken bytes not being copied until `incoming` more fit
// within kUntakenBytes (or none is left to drop).
void make_room(size_t incoming) {
  auto& all = pending();
  for (;;) {
    size_t held = 0;
    auto oldest = all.end();
    for (auto it = all.begin(); it != all.end(); ++it) {
      held += it->second.size;
      if (!it->second.copying && (oldest == all.end() || it->second.arrival < oldest->second.arrival)) oldest = it;
    }
    if (held + incoming <= kUntakenBytes || oldest == all.end()) return;
    drop(oldest->second);
    all.erase(oldest);
  }
}

gboolean on_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
    return TRUE;
  const gchar* token = nullptr;
  guint64 size = 0;
  g_variant_get(params, "(&st)", &token, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  // The file must hold exactly the size the message names: mapping more than
  // the file has would fault when the bytes are copied.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<guint64>(st.st_size) != size) {
    close(fd);
    return TRUE;
  }
  Mapping m;
  m.size = static_cast<size_t>(size);
  if (m.size > 0) {
    // All pages at once: touched one by one while copying, they cost more
    // than the copy itself.
    void* p = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      return TRUE;
    }
    m.data = p;
  }
  close(fd);
  auto& all = pending();
  if (auto it = all.find(token); it != all.end()) {
    drop(it->second);
    all.erase(it);
  }
  make_room(m.size);
  m.arrival = next_arrival++;
  expire_later(token, m);
  all[token] = m;
  return TRUE;
}

// The page's call: the bytes for `token` as a Uint8Array, or null. The engine
// only takes buffers it allocated itself, so the mapped file is copied into
// one and unmapped at once.
JSCValue* take(const char* token, gpointer user_data) {
  auto* context = static_cast<JSCContext*>(user_data);
  auto& all = pending();
  auto it = token ? all.find(token) : all.end();
  if (it == all.end()) return jsc_value_new_null(context);
  Mapping m = it->second;
  all.erase(it);
  if (m.expiry != 0) g_source_remove(m.expiry);
  m.expiry = 0;
  JSCValue* ctor = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* buffer = jsc_value_constructor_call(ctor, G_TYPE_DOUBLE, static_cast<double>(m.size), G_TYPE_NONE);
  g_object_unref(ctor);
  gsize size = 0;
  void* data = buffer && jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &size) : nullptr;
  if (!buffer || (m.size && (!data || size != m.size))) {
    unmap(m.data, m.size);
    if (buffer) g_object_unref(buffer);
    return jsc_value_new_null(context);
  }
  if (m.size) {
    quorvel::advise_huge_pages(data, m.size);
    std::memcpy(data, m.data, m.size);
  }
  unmap(m.data, m.size);
  JSCValue* array = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
  g_object_unref(buffer);
  return array;
}

// The page's call: the size of the bytes for `token`, or null while they have
// not arrived (or were taken or dropped).
JSCValue* size_of(const char* token, gpointer user_data) {
  auto* context = static_cast<JSCContext*>(user_data);
  auto& all = pending();
  auto it = token ? all.find(token) : all.end();
  if (it == all.end()) return jsc_value_new_null(context);
  return jsc_value_new_number(context, static_cast<double>(it->second.size));
}

// A part of the bytes copied at a time: the page takes a turn between parts.
// Copying 50 MB at once holds the page for a tenth of a second or more.
constexpr size_t kPartBytes = 4u << 20;

// The page's call for large bytes: copies the part of the bytes for `token`
// that starts at `offset` into `into` (a Uint8Array the page made, exactly as
// long as the bytes) at the same place, and answers the offset after it. The
// bytes are dropped once their last part is copied. Answers -1 for unknown
// bytes, an array of another size or an offset out of step.
JSCValue* copy_part(const char* token, JSCValue* into, double offset, gpointer user_data) {
  auto* context = static_cast<JSCContext*>(user_data);
  auto& all = pending();
  auto it = token ? all.find(token) : all.end();
  if (it == all.end() || !into || !jsc_value_is_typed_array(into) ||
      jsc_value_typed_array_get_type(into) != JSC_TYPED_ARRAY_UINT8)
    return jsc_value_new_number(context, -1);
  Mapping& m = it->second;
  gsize length = 0;
  auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(into, &length));
  if (length != m.size || !(offset >= 0) || offset > static_cast<double>(m.size) || offset != static_cast<double>(static_cast<size_t>(offset)) ||
      (m.size && !data))
    return jsc_value_new_number(context, -1);
  const auto at = static_cast<size_t>(offset);
  const size_t n = std::min(kPartBytes, m.size - at);
  m.copying = true;
  if (at == 0) quorvel::advise_huge_pages(data, m.size);
  if (n) std::memcpy(data + at, static_cast<const std::uint8_t*>(m.data) + at, n);
  const size_t next = at + n;
  if (next >= m.size) {
    drop(m);
    all.erase(it);
  } else {
    // A long copy is not cut short by the timer for bytes never taken.
    expire_later(it->first, m);
  }
  return jsc_value_new_number(context, static_cast<double>(next));
}

// The page's call: sends `text` (as UTF-8) to the host as a memory file and
// answers its token, or null when a step fails (the page then sends the body
// the usual way).
JSCValue* put(const char* text, gpointer user_data) {
  auto* context = static_cast<JSCContext*>(user_data);
  if (text == nullptr || app_page == nullptr) return jsc_value_new_null(context);
  const size_t size = std::strlen(text);
  int fd = memfd_create("quorvel-body", MFD_CLOEXEC);
  if (fd < 0) return jsc_value_new_null(context);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return jsc_value_new_null(context);
    }
    done += static_cast<size_t>(n);
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  const bool appended = g_unix_fd_list_append(fds, fd, nullptr) >= 0;
  close(fd);
  if (!appended) {
    g_object_unref(fds);
    return jsc_value_new_null(context);
  }
  const std::string token = "b" + std::to_string(next_body_token++);
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kBodyMessage, g_variant_new("(st)", token.c_str(), static_cast<guint64>(size)), fds);
  g_object_unref(fds);
  webkit_web_page_send_message_to_view(app_page, message, nullptr, nullptr, nullptr);
  return jsc_value_new_string(context, token.c_str());
}

// Puts `callback` on the window as `name`, a function of the given parameter
// types answering a value; the context is its user data.
void expose(JSCContext* context, const char* name, GCallback callback, std::initializer_list<GType> parameters) {
  std::vector<GType> types(parameters);
  JSCValue* fn = jsc_value_new_functionv(context, name, callback, g_object_ref(context), g_object_unref, JSC_TYPE_VALUE,
                                         static_cast<guint>(types.size()), types.data());
  jsc_context_set_value(context, name, fn);
  g_object_unref(fn);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: bytes sent to the one before it are no longer wanted.
  for (auto& [token, m] : pending()) drop(m);
  pending().clear();
  const char* uri = webkit_frame_get_uri(frame);
  app_page = nullptr;
  if (!uri || !g_str_has_prefix(uri, kAppSchemePrefix)) return;
  app_page = page;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  expose(context, kTakeFunction, G_CALLBACK(take), {G_TYPE_STRING});
  expose(context, kSizeFunction, G_CALLBACK(size_of), {G_TYPE_STRING});
  expose(context, kCopyFunction, G_CALLBACK(copy_part), {G_TYPE_STRING, JSC_TYPE_VALUE, G_TYPE_DOUBLE});
  expose(context, kPutFunction, G_CALLBACK(put), {G_TYPE_STRING});
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
                   }),
                   nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
