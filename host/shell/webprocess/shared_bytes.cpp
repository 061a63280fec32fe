// Loaded into the web view's own process. Large byte results of commands come
// from the host as a memory file passed with a message instead of through the
// response stream, which the web view reads in small pieces; this turns such a
// file into an ArrayBuffer.
//
// The page's bridge takes them with __quorvelTakeSharedBytes(token), a function
// this module puts on the main frame's window of the app's pages.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "host/huge_pages.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr char kMessage[] = "quorvel.shared-bytes";
constexpr char kAppSchemePrefix[] = "quorvel-app:";
constexpr char kTakeFunction[] = "__quorvelTakeSharedBytes";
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
};

// The page takes its bytes as soon as the command's answer reaches it; bytes
// still untaken after this long belong to a call that gave up (a closed view,
// an error on the page's side) and are dropped.
constexpr guint kUntakenSeconds = 10;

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
  if (auto it = all.find(token); it != all.end()) drop(it->second);
  m.expiry = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kUntakenSeconds, on_untaken, g_strdup(token), g_free);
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
  JSCValue* fn = jsc_value_new_function(context, kTakeFunction, G_CALLBACK(take), g_object_ref(context), g_object_unref,
                                        JSC_TYPE_VALUE, 1,
                                        G_TYPE_STRING);
  jsc_context_set_value(context, kTakeFunction, fn);
  g_object_unref(fn);
  JSCValue* put_fn = jsc_value_new_function(context, kPutFunction, G_CALLBACK(put), g_object_ref(context), g_object_unref,
                                            JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  jsc_context_set_value(context, kPutFunction, put_fn);
  g_object_unref(put_fn);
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
