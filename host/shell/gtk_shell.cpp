/*
 * Hosts the app's page in a WebKitGTK window and carries the traffic between them. One custom
 * scheme serves the embedded assets and a second carries the page's commands: each such request is
 * referenced on arrival, its body read, and then handed to the router or to the shell's own plugin
 * commands (dialogs, clipboard, events, window). GtkShell::Impl holds the state all GTK and WebKit
 * callbacks share, and each callback gets it as its user data. Closing takes two steps: the page
 * is asked whether it may quit, then given a grace period to flush before the window is destroyed,
 * which ends the main loop. The class also builds the menu bar with its accelerators, reveals
 * files through the file manager's D-Bus interface and posts work to the main thread.
 */
#include "host/shell/gtk_shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "host/bridge_script.h"
#include "host/capability.h"
#include "host/config.h"
#include "host/icon.h"
#include "host/json_util.h"
#include "host/paths.h"
#include "host/router.h"
#include "host/shell/app_icon.h"
#include "frame/file_commands.h"
#include "host/shell/clipboard.h"
#include "host/shell/ipc_transport.h"
#include "store/clips.h"
#include "host/webview_policy.h"

namespace quorvel::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A plugin call's argument that has the wrong type; `text` is the answer.
struct PluginArgError {
  // The whole refusal, already naming the key and the command; thrown by PluginArgs::fail and
  // turned into the call's error answer by dispatch_plugin.
  std::string text;
};

// Names a value's type for a refusal; a number also shows its value, so a 3 where a string belongs
// reads "expected a string, found the number 3".
std::string json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "the number " + v.dump();
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

// Typed reads of the members of a plugin call's arguments. A member that is
// absent or null reads as the fallback; any other type is refused.
class PluginArgs {
 public:
  // Holds references only, so the command name and the object must outlive the reader; each reader
  // here is made and used within one plugin_call.
  PluginArgs(const std::string& command, const json& object) : command_(command), object_(object) {}

  // Absent and null are treated alike, so {"title": null} reads the same fallback as no title at
  // all.
  const json* member(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  // A present member of another type throws through fail, so a caller never receives a value for a
  // mistyped member.
  std::string text(const char* key, std::string fallback) const {
    const json* v = member(key);
    if (!v) return fallback;
    if (!v->is_string()) fail(key, "expected a string, found " + json_kind(*v));
    return v->get<std::string>();
  }
  // A string gives its text and absent or null gives nothing; any other type throws, through text.
  std::optional<std::string> optional_text(const char* key) const {
    if (!member(key)) return std::nullopt;
    return text(key, {});
  }
  bool flag(const char* key, bool fallback) const {
    const json* v = member(key);
    if (!v) return fallback;
    if (!v->is_boolean()) fail(key, "expected a boolean, found " + json_kind(*v));
    return v->get<bool>();
  }
  // A missing nested object reads as an empty one, so every member read from it falls back to its
  // own default.
  PluginArgs object(const char* key) const {
    const json* v = member(key);
    if (!v) return PluginArgs(command_, empty_object());
    if (!v->is_object()) fail(key, "expected an object, found " + json_kind(*v));
    return PluginArgs(command_, *v);
  }
  // A missing list reads as the shared empty array, so callers can loop over it without a check.
  const json& list(const char* key) const {
    const json* v = member(key);
    if (!v) return empty_list();
    if (!v->is_array()) fail(key, "expected an array, found " + json_kind(*v));
    return *v;
  }
  // Throws rather than returns, so a check deep in an option parse abandons the whole call before
  // anything is shown or answered.
  [[noreturn]] void fail(const std::string& key, const std::string& description) const {
    throw PluginArgError{"invalid args `" + key + "` for command `" + command_ + "`: " + description};
  }
  const std::string& command() const { return command_; }

 private:
  // Function-local statics, so the fallbacks handed out by reference stay valid for the life of
  // the program.
  static const json& empty_object() {
    static const json o = json::object();
    return o;
  }
  static const json& empty_list() {
    static const json a = json::array();
    return a;
  }
  // A reference to the caller's name, not a copy; nested readers pass the same reference on.
  const std::string& command_;
  const json& object_;
};

// Guesses a MIME type from the bytes alone: the path argument is ignored and the result is empty
// when GLib is uncertain or guesses a text type other than text/html.
std::string sniff(std::string_view, const std::vector<std::uint8_t>& bytes) {
  gboolean uncertain = FALSE;
  // A null file name makes GLib decide from the data, and `uncertain` reports whether the guess is
  // weak.
  gchar* type = g_content_type_guess(nullptr, bytes.data(), bytes.size(), &uncertain);
  std::string mime;
  if (type) {
    gchar* m = g_content_type_get_mime_type(type);
    // GLib's text guesses ("text/x-matlab" for a script that starts with
    // "const") are not content sniffing; only HTML and binary types count.
    if (m && !uncertain && (!g_str_has_prefix(m, "text/") || g_str_equal(m, "text/html"))) mime = m;
    g_free(m);
    g_free(type);
  }
  return mime;
}

// Case-insensitive glob for one extension: "pdf" → "*.[pP][dD][fF]".
std::string extension_glob(const std::string& ext) {
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// The state every callback shares; each GTK or WebKit signal gets a pointer to it as user data, so
// it must live as long as the window and the web context it is connected to.
struct GtkShell::Impl {
  GtkShell* self = nullptr;
  // Both are set to null by the window's destroy handler, which is why nearly every method checks
  // them before use.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The window's column: the menu bar above the web view.
  GtkWidget* column = nullptr;
  GtkWidget* menu_bar = nullptr;
  // Replaced by each set_menu_bar; the old group is taken off the window there.
  GtkAccelGroup* menu_accels = nullptr;
  // The key of the menu's Quit item, 0 when it has none.
  guint quit_key = 0;
  // Compared against a key press after masking to the default modifiers, so only Control and Shift
  // as set by the menu matter.
  GdkModifierType quit_mods = GdkModifierType(0);
  // Called with an own menu item's id when it is activated; replaced with each menu bar.
  std::function<void(const std::string&)> on_menu_select;
  // Tracked from window-state-event rather than asked of GTK, and read by ToggleFullScreen to pick
  // the direction.
  bool fullscreen = false;
  WebKitWebContext* context = nullptr;
  const EmbeddedAssets* assets = nullptr;
  Router* router = nullptr;
  fs::path home;
  fs::path data_dir;
  // Paths the user accepted in a save dialog; save_path_was_chosen checks them from other threads,
  // so every access takes the mutex below.
  std::set<std::string> chosen_save_paths;  // read from the store thread too
  mutable std::mutex chosen_save_paths_mutex;
  long next_listener = 1;  // ids handed to the page's listeners; the page keeps its own table

  // Gates emit and both quit steps: while the view shows a page that is not the app's, no script
  // is run in it and the window closes without asking.
  bool page_is_ours() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && page_uri_ours(uri);
  }

  // --- the app's scheme -------------------------------------------------------

  static void not_found(WebKitURISchemeRequest* request) {
    // WebKit takes its own reference to the error, so it is freed right after finishing.
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  }

  // If serving leaves `finished` false, for a refused host, an unknown asset or an exception
  // inside the guard, the request ends here with not-found, so each request is finished exactly
  // once.
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    bool finished = false;
    guarded("serving the page", [&] { static_cast<Impl*>(data)->serve_app_request(request, finished); });
    if (!finished) not_found(request);
  }

  // Answers only when the URI is the app's and the asset exists; every other path returns with
  // `finished` still false for the caller to answer.
  void serve_app_request(WebKitURISchemeRequest* request, bool& finished) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only quorvel-app://localhost is the app: another host would be a new
    // origin with storage of its own, and gets nothing.
    if (!uri || !app_uri_served(uri)) return;
    // The path comes from the parsed URI, still percent-encoded because of G_URI_FLAGS_ENCODED,
    // and from WebKit's own request path only when parsing fails.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    std::string path = parsed ? to_std(g_uri_get_path(parsed)) : to_std(webkit_uri_scheme_request_get_path(request));
    if (parsed) g_uri_unref(parsed);

    auto served = serve_asset(*assets, path, sniff);
    if (!served) return;
    std::vector<std::pair<std::string, std::string>> headers;
    if (served->csp) headers.emplace_back("Content-Security-Policy", *served->csp);
    std::string mime = served->mime;
    // Set before finishing, so an exception thrown while finishing cannot lead the caller to
    // answer a second time with not-found.
    finished = true;
    finish(request, 200, mime.c_str(), bytes_of(std::move(served->bytes)), headers);
  }

  // --- the ipc: channel -------------------------------------------------------

  bool request_is_from_page(WebKitURISchemeRequest* request) const {
    // Whether the request comes from this view, the page's current address and the Origin header
    // are gathered here; the decision itself is ipc_request_allowed's.
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    return ipc_request_allowed(webkit_uri_scheme_request_get_web_view(request) == view, page ? page : "", origin);
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    // The extra reference keeps the request alive after this handler returns, while its body is
    // read and while a dialog or the clipboard answers later.
    g_object_ref(request);
    // Every path below answers exactly once and then drops the reference; an
    // exception before that is answered here.
    bool answered = false;
    guarded("a command", [&] { static_cast<Impl*>(data)->handle_ipc_request(request, answered); });
    if (!answered) answer(request, error_answer("the command failed unexpectedly"));
  }

  // Sets `answered` on every path that takes charge of the request; after the body read starts,
  // RequestBodies answers through hand_on.
  void handle_ipc_request(WebKitURISchemeRequest* request, bool& answered) {
    Impl* impl = this;
    if (!impl->request_is_from_page(request)) {
      // The refusal carries the channel's CORS header, so the page sees this
      // text rather than a failed load.
      answered = true;
      // Refused before the method or body is looked at, so no command from another origin or view
      // is ever read.
      finish(request, 403, "text/plain", bytes_of(std::string("request refused: it does not come from the app's page")),
             ipc_headers());
      g_object_unref(request);
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A CORS preflight is answered at once with 204 and the one allowed method and header; no body
    // is read and nothing is dispatched.
    if (method && std::string_view(method) == "OPTIONS") {
      auto headers = ipc_headers();
      headers.emplace_back("Access-Control-Allow-Methods", "POST");
      headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
      answered = true;
      finish(request, 204, "text/plain", bytes_of(std::string()), headers);
      g_object_unref(request);
      return;
    }

    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // The command name is the decoded path without its leading slash: "/a%20b" becomes "a b".
    std::string name = percent_decode(raw_path ? raw_path : "");
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    // From here the body read answers the request.
    answered = true;
    bodies.read(request, std::move(name));
  }

  // --- request bodies ----------------------------------------------------------

  // Reads each request's body and hands the request on in the page's order.
  RequestBodies bodies{[this](WebKitURISchemeRequest* request, const std::string& name, std::string body,
                              std::optional<std::string> error) {
    // RequestBodies calls back once per request with its body or a read error, in the order the
    // page sent them.
    hand_on(request, name, std::move(body), std::move(error));
  }};

  // Request bodies arrive as user messages from the web process; TRUE tells WebKit the message was
  // taken, FALSE leaves it to other handlers.
  static gboolean on_view_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    gboolean taken = FALSE;
    guarded("a request body", [&] { taken = static_cast<Impl*>(data)->bodies.receive(message); });
    return taken;
  }

  // Dispatches a request whose body is read. Every path answers the request
  // exactly once.
  void hand_on(WebKitURISchemeRequest* request, const std::string& name, std::string body,
               std::optional<std::string> error) {
    // The same once-only rule as on_ipc_request: a read error, or an exception before any answer,
    // is answered here.
    bool answered = false;
    guarded("a command", [&] {
      if (error) {
        answered = true;
        answer(request, error_answer(*error));
        return;
      }
      dispatch_call(name, std::move(body), request, answered);
    });
    if (!answered) answer(request, error_answer("the command failed unexpectedly"));
  }

  // Names with the plugin prefix are the shell's own commands; every other name goes to the
  // router, whose reply goes back through answer_call.
  void dispatch_call(const std::string& name, std::string body, WebKitURISchemeRequest* request, bool& answered) {
    Impl* impl = this;
    if (name.starts_with(kPluginPrefix)) {
      impl->dispatch_plugin(name, body, request, answered);
      return;
    }
    // The router answers every call it takes exactly once, and never throws.
    answered = true;
    bool handled = impl->router->dispatch_command(
        Call{name, std::move(body)}, [impl, request](Answer a) { answer_call(impl->view, request, std::move(a)); });
    // A name the router does not take is answered here; the router has not answered it, so this is
    // its only answer.
    if (!handled) answer(request, error_answer(command_not_found_text(name)));
  }

  // --- the shell's own commands ----------------------------------------------

  // Answers the call exactly once (setting `answered` before it does), also
  // when an argument has the wrong type.
  void dispatch_plugin(const std::string& name, const std::string& body, WebKitURISchemeRequest* request,
                       bool& answered) {
    // `answered` is set before the answer goes out, so an exception thrown while answering is not
    // followed by a second answer.
    auto reply = [&](Answer a) {
      answered = true;
      answer(request, std::move(a));
    };
    try {
      plugin_call(name, body, request, answered, reply);
    } catch (const PluginArgError& e) {
      // Answered only if no branch has handed the answer over yet, so a late argument error never
      // answers a request twice.
      if (!answered) reply(error_answer(e.text));
    }
  }

  template <class Reply>
  void plugin_call(const std::string& name, const std::string& body, WebKitURISchemeRequest* request, bool& answered,
                   Reply& reply) {
    // The name must parse and be granted before any argument is read, so a refused command gets
    // the same refusal whatever its body.
    auto plugin = parse_plugin_name(name);
    if (!plugin || !plugin_command_granted(*plugin)) {
      reply(error_answer(not_allowed_text(name)));
      return;
    }
    // The same strict reader as the router's commands.
    json args = json::object();
    // An empty body means no arguments and reads as {}, so every member falls back to its default.
    if (!body.empty()) {
      auto parsed = parse_json(body);
      if (!parsed) {
        reply(error_answer("invalid args for command `" + name + "`: " + parsed.error()));
        return;
      }
      // Valid JSON that is not an object is refused too: a body of [1] answers "expected an
      // object, found an array".
      if (!parsed->is_object()) {
        reply(error_answer("invalid args for command `" + name + "`: expected an object, found " +
                           json_kind(*parsed)));
        return;
      }
      args = std::move(*parsed);
    }
    const PluginArgs a(name, args);

    const std::string& f = plugin->facility;
    const std::string& c = plugin->command;
    // Even a call within the scope is answered as not available; outside the scope it is refused
    // as not allowed, so the two answers differ.
    if (f == "process" && c == "execute") {
      if (!execute_in_scope(args)) {
        reply(error_answer(not_allowed_text(name) + ": program or arguments outside the allowed scope"));
        return;
      }
      reply(error_answer(not_available_text(name)));
      return;
    }
    if (f == "dialog" && (c == "open" || c == "save")) {
      // The dialog answers when it closes.
      file_dialog(c == "save", a.object("options"), request, answered);
      return;
    }
    if (f == "dialog" && c == "message") {
      message_dialog(a, request, answered);
      return;
    }
    if (f == "clipboard" && c == "read_image") {
      // With a clip id the image is kept as that clip of the clipboard's
      // document, whose path only the host names.
      std::optional<PastedClip> keep;
      // Only a present clipId keeps the image; the document comes from clipboard_doc_path, and its
      // error is the answer when there is none.
      if (auto clip_id = a.optional_text("clipId")) {
        auto doc = clipboard_doc_path(*self);
        if (!doc) {
          reply(error_answer(doc.error()));
          return;
        }
        keep = PastedClip{*doc, *clip_id};
      }
      answered = true;  // from here on the clipboard's answer answers
      read_clipboard_image(std::move(keep), [request](Answer a) { answer(request, std::move(a)); });
      return;
    }
    // The event name must be present and a string but is not stored: the answer is only a fresh
    // id, 1 for the first listen and then 2, and unlisten has nothing to undo.
    if (f == "event" && c == "listen") {
      if (!a.member("event")) a.fail("event", "missing required key event");
      a.text("event", {});
      reply(json_answer(next_listener++));
      return;
    }
    if (f == "event" && c == "unlisten") {
      reply(json_answer(nullptr));
      return;
    }
    if (f == "window" && c == "start_dragging") {
      start_dragging();
      reply(json_answer(nullptr));
      return;
    }
    // Toggles from the window's current state, so two calls in a row leave it as it was.
    if (f == "window" && c == "internal_toggle_maximize") {
      GtkWindow* w = GTK_WINDOW(window);
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
      reply(json_answer(nullptr));
      return;
    }
    reply(error_answer(not_available_text(name)));
  }

  // The drag starts at the pointer's current position with button 1, since the call comes over the
  // channel and carries no GDK event.
  void start_dragging() {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }

  // Made when the dialog is shown and deleted by its response handler, the only place that answers
  // the request.
  struct DialogJob {
    Impl* impl;
    WebKitURISchemeRequest* request;
    bool save;
    bool multiple;
  };

  void file_dialog(bool save, const PluginArgs& options, WebKitURISchemeRequest* request, bool& answered) {
    // Every option is read (and checked) before the dialog is made.
    const bool directory = options.flag("directory", false);
    // More than one path is offered only when opening; a save dialog always answers a single path.
    const bool multiple = options.flag("multiple", false) && !save;
    const std::string title = options.text("title", save ? "Save" : "Open");
    const std::optional<std::string> default_path = options.optional_text("defaultPath");
    struct Filter {
      std::string name;
      std::vector<std::string> extensions;
    };
    std::vector<Filter> filters;
    const json& filter_list = options.list("filters");
    for (std::size_t i = 0; i < filter_list.size(); ++i) {
      const std::string key = "filters[" + std::to_string(i) + "]";
      // Each filter must be an object; an error names its place, such as "filters[2]".
      if (!filter_list[i].is_object()) options.fail(key, "expected an object, found " + json_kind(filter_list[i]));
      const PluginArgs fa(options.command(), filter_list[i]);
      Filter filter{fa.text("name", "Files"), {}};
      const json& exts = fa.list("extensions");
      for (std::size_t k = 0; k < exts.size(); ++k) {
        if (!exts[k].is_string()) {
          // An extension's error names its full place, such as "filters[0].extensions[1]".
          options.fail(key + ".extensions[" + std::to_string(k) + "]", "expected a string, found " + json_kind(exts[k]));
        }
        filter.extensions.push_back(exts[k].get<std::string>());
      }
      filters.push_back(std::move(filter));
    }

    // Save wins over directory: a save dialog asking for a folder is still a save dialog.
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window), action,
                                                               save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // GTK asks the user before an existing file is overwritten, so the path returned may already
    // exist.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    // An existing folder opens there; a file path opens its parent folder, and a save dialog also
    // takes its name: "/tmp/report.pdf" opens /tmp with report.pdf filled in.
    if (default_path && !default_path->empty()) {
      fs::path def = *default_path;
      std::error_code ec;
      if (fs::is_directory(def, ec)) {
        gtk_file_chooser_set_current_folder(chooser, def.c_str());
      } else {
        if (def.has_parent_path() && fs::is_directory(def.parent_path(), ec))
          gtk_file_chooser_set_current_folder(chooser, def.parent_path().c_str());
        if (save) gtk_file_chooser_set_current_name(chooser, def.filename().c_str());
      }
    }
    // Filters are left out when choosing a folder, since they would hide folders by name.
    if (!directory) {
      for (const Filter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& e : f.extensions) {
          // A bare "*" stays a match-all pattern; any other extension becomes its case-insensitive
          // glob.
          gtk_file_filter_add_pattern(filter, e == "*" ? "*" : extension_glob(e).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    answered = true;  // from here on the dialog's response answers
    // Carries what the response needs, since the signal gives it only the dialog and one pointer.
    auto* job = new DialogJob{this, request, save, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* job = static_cast<DialogJob*>(data);
                       Answer a = json_answer(nullptr);
                       guarded("the file dialog", [&] {
                         json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                           // Accepted paths are answered as an array when several are allowed,
                           // otherwise as the first path; a cancel or any other response answers
                           // null.
                           GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                           json paths = json::array();
                           for (GSList* l = files; l; l = l->next) {
                             paths.push_back(static_cast<char*>(l->data));
                             // A path chosen for saving is remembered under the mutex, for
                             // save_path_was_chosen on the store thread.
                             if (job->save) {
                               std::lock_guard<std::mutex> lock(job->impl->chosen_save_paths_mutex);
                               job->impl->chosen_save_paths.insert(static_cast<char*>(l->data));
                             }
                           }
                           g_slist_free_full(files, g_free);
                           if (job->multiple) result = paths;
                           else if (!paths.empty()) result = paths[0];
                         }
                         a = json_answer(result);
                       });
                       // The answer goes out once, then the job is freed and the reference from
                       // gtk_file_chooser_native_new is dropped.
                       answer(job->request, std::move(a));
                       delete job;
                       g_object_unref(d);
                     }),
                     job);
    // Showing returns at once; the answer comes from the response handler when the dialog closes.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // Answers true only when OK is pressed; closing the dialog any other way answers false.
  void message_dialog(const PluginArgs& args, WebKitURISchemeRequest* request, bool& answered) {
    stop_ask_timer();  // a page asking the user before it quits is waited for
    const std::string text = args.text("message", std::string());
    const std::string title = args.text("title", std::string(config::kProductName));
    const std::string kind = args.text("kind", std::string("info"));
    answered = true;  // from here on the dialog's response answers
    // "error" and "warning" pick their types; any other kind, or none, is info.
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The title is the dialog's main text and the message its secondary text, both through "%s" so
    // their contents are never read as a format.
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                       answer(static_cast<WebKitURISchemeRequest*>(data), json_answer(response == GTK_RESPONSE_OK));
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     request);
    gtk_widget_show(d);
  }

  // --- navigation -------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Only navigation and new-window decisions are judged here; FALSE leaves the others, such as
    // response decisions, to WebKit.
    auto* impl = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    const std::string scheme = to_std(g_uri_peek_scheme(uri));
    // Navigation within the app's scheme or to the app's page is checked; a new-window request
    // falls through, even to the app's own page, and never opens inside the app.
    if ((scheme == config::kAppScheme || page_uri_ours(uri)) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      if (impl->app_navigation_permitted(action, uri)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Everything else stays out of the window; a link the user follows to the
    // web opens in the system browser.
    webkit_policy_decision_ignore(decision);
    open_outside(action);
    (void)impl;
    return TRUE;
  }

  // A link the user followed to the web goes to the system browser; any
  // other address goes nowhere.
  static void open_outside(WebKitNavigationAction* action) {
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    // Whether the address goes out depends on opens_in_system_browser and on whether the user's
    // gesture started the navigation.
    if (!uri || !opens_in_system_browser(uri, webkit_navigation_action_is_user_gesture(action))) return;
    GError* e = nullptr;
    // A failure to launch is only printed: the navigation was already ignored and has no one left
    // to answer.
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &e)) {
      std::fprintf(stderr, "could not open %s: %s\n", uri, e ? e->message : "unknown error");
      g_clear_error(&e);
    }
  }

  // The page asking for a new window (`window.open`, how a document's web
  // link is followed): no window is made; the link goes out as above.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    // Returning null tells WebKit no view was made, so the page gets no new window.
    guarded("opening a link", [action] { open_outside(action); });
    return nullptr;
  }

  // --- the web view's own behaviour -----------------------------------------------

  bool automated = false;
  bool developer_tools = false;

  // Inside the app's scheme the window shows only its page: a link to another
  // address of the scheme (a relative link in a document) is refused; the page
  // itself with another query or fragment, and a reload, load. An automation
  // session may also load pages of the scheme itself (benchmarks do).
  bool app_navigation_permitted(WebKitNavigationAction* action, const char* uri) const {
    // app_navigation_allowed judges the target against the current address, with empty strings
    // standing in for missing ones.
    const char* current = view ? webkit_web_view_get_uri(view) : nullptr;
    if (app_navigation_allowed(current ? current : "", uri ? uri : "")) return true;
    // The automation exception covers only scripted loads: navigation type OTHER with no user
    // gesture, so a user's click is still refused under a session.
    return automated && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
           !webkit_navigation_action_is_user_gesture(action);
  }

  // Groups WebKit's stock actions so menu_item_kept can decide by group; the developer flag can
  // keep Inspect Element.
  static MenuItemRole menu_item_role(WebKitContextMenuAction action) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
      case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
      case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
      case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
      case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
        return MenuItemRole::Editing;
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
        return MenuItemRole::Navigation;
      case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
      case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
      case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
      case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
      case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
        return MenuItemRole::Media;
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return MenuItemRole::Developer;
      default:
        return MenuItemRole::Other;
    }
  }

  // Names of the kept items, for the automation event below.
  static const char* menu_item_name(WebKitContextMenuAction action) {
    // Items other than the listed ones all report "other"; a separator reports "separator" through
    // its NO_ACTION stock action.
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
      case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-as-plain-text";
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "go-back";
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "go-forward";
      case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect-element";
      case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return "separator";
      default: return "other";
    }
  }

  // The web view's context menu offers editing only, never navigation. Under
  // automation the kept items go to the page as the event "shell:context-menu"
  // instead of a popup, which would grab the pointer from the session.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // A copy, because removing items changes the menu's own list while it is being walked.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      const MenuItemRole role = webkit_context_menu_item_is_separator(item)
                                    ? MenuItemRole::Separator
                                    : menu_item_role(webkit_context_menu_item_get_stock_action(item));
      if (!menu_item_kept(role, impl->developer_tools)) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // No separator at either end or twice in a row.
    GList* kept = webkit_context_menu_get_items(menu);
    // Starting as if a separator came before drops a leading one; the last item is dropped if it
    // is a separator: [sep, copy, sep, sep, paste, sep] keeps copy, sep, paste.
    bool previous_was_separator = true;
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = kept; l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      const bool sep = webkit_context_menu_item_is_separator(item);
      if (sep && (previous_was_separator || !l->next)) drop.push_back(item);
      previous_was_separator = sep;
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);

    // TRUE stops the popup; the session reads the event instead.
    if (impl->automated) {
      json names = json::array();
      for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
        names.push_back(menu_item_name(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data))));
      impl->self->emit("shell:context-menu", json{{"items", names}});
      return TRUE;
    }
    // An empty menu is not shown at all; otherwise the trimmed menu pops up as WebKit's.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  // The dialog is referenced for as long as the GTK dialog is open; `entry` is null unless it is a
  // prompt.
  struct ScriptDialogJob {
    WebKitScriptDialog* dialog;
    GtkWidget* entry;
  };

  // alert, confirm and prompt as the app's own modal dialogs, titled with the
  // product name; answered asynchronously so the loop keeps running. Under
  // automation they stay the web view's own, which WebDriver's prompt commands
  // can answer, unless QUORVEL_OWN_SCRIPT_DIALOGS=1 asks for the app's.
  bool own_script_dialogs = true;

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The page asks the user before it quits: the user is waited for.
    impl->stop_ask_timer();
    // FALSE lets WebKit show its own dialog for this request.
    if (!impl->own_script_dialogs) return FALSE;
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* d = gtk_message_dialog_new(impl->window ? GTK_WINDOW(impl->window) : nullptr,
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          to_std(webkit_script_dialog_get_message(dialog)).c_str());
    gtk_window_set_title(GTK_WINDOW(d), std::string(config::kProductName).c_str());
    // Leaving the page answers OK, staying Cancel, matching how a confirm is answered below.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      gtk_dialog_add_buttons(GTK_DIALOG(d), "_Stay", GTK_RESPONSE_CANCEL, "_Leave", GTK_RESPONSE_OK, nullptr);
    } else if (asks) {
      gtk_dialog_add_buttons(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
    }
    // OK is the default, so Enter in a prompt's entry accepts it.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), to_std(webkit_script_dialog_prompt_get_default_text(dialog)).c_str());
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), entry, FALSE, FALSE, 0);
      gtk_widget_show(entry);
    }
    // The reference keeps WebKit's dialog valid after this handler returns, until the response
    // closes it.
    auto* job = new ScriptDialogJob{webkit_script_dialog_ref(dialog), entry};
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer p) {
                       auto* job = static_cast<ScriptDialogJob*>(p);
                       const bool ok = response == GTK_RESPONSE_OK;
                       // A confirm is answered with the button; a prompt gets its text only on OK,
                       // otherwise it answers null; an alert needs no answer.
                       switch (webkit_script_dialog_get_dialog_type(job->dialog)) {
                         case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                         case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                           webkit_script_dialog_confirm_set_confirmed(job->dialog, ok);
                           break;
                         case WEBKIT_SCRIPT_DIALOG_PROMPT:
                           // A cancelled prompt answers null.
                           if (ok) webkit_script_dialog_prompt_set_text(job->dialog, gtk_entry_get_text(GTK_ENTRY(job->entry)));
                           break;
                         default:
                           break;
                       }
                       // Closing answers the page; the reference taken when the dialog was shown
                       // is dropped afterwards.
                       webkit_script_dialog_close(job->dialog);
                       webkit_script_dialog_unref(job->dialog);
                       delete job;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     job);
    gtk_widget_show(d);
    // TRUE tells WebKit the dialog is handled here; it waits until webkit_script_dialog_close.
    return TRUE;
  }

  void connect_web_view_behaviour() {
    // Connected with `this`, so these handlers rely on Impl outliving the view.
    g_signal_connect(view, "context-menu", G_CALLBACK(&Impl::on_context_menu), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), this);
    g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_page_process_ended), this);
  }

  // --- the page's process ---------------------------------------------------------

  // The web process ending (a crash, its memory limit) would leave a blank
  // window: the page is loaded again and the user told what happened. A page
  // that ends again at once is loaded at most a few times a minute.
  static constexpr int kPageRestartsPerMinute = 3;
  // Monotonic times of the page's recent reloads, oldest first; entries older than a minute are
  // dropped before each count.
  std::deque<gint64> page_restarts;

  static const char* page_end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it ran out of memory";
      default: return "it was ended";
    }
  }

  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    guarded("showing the page again", [&] { static_cast<Impl*>(data)->page_process_ended(reason); });
  }

  void page_process_ended(WebKitWebProcessTerminationReason reason) {
    // Pending body reads hear of the ended page even while quitting or after the window is gone.
    bodies.page_ended();
    if (quitting || !view || !window) return;
    const gint64 now = g_get_monotonic_time();
    while (!page_restarts.empty() && now - page_restarts.front() > 60 * G_USEC_PER_SEC) page_restarts.pop_front();
    const bool again = page_restarts.size() < static_cast<std::size_t>(kPageRestartsPerMinute);
    const std::string what = std::string("The page stopped: ") + page_end_reason(reason) + ". " +
                             (again ? "It was loaded again; changes made in its last moments may not have been saved."
                                    : "It stopped again too soon to be loaded again; quit and start the app again.");
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    if (again) {
      page_restarts.push_back(now);
      const std::string start = std::string(config::kAppScheme) + "://localhost/" + std::string(config::kWindowContent);
      webkit_web_view_load_uri(view, start.c_str());
    }
    // Not modal and closed by any response, so it never blocks the reloaded page.
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", "The page stopped unexpectedly");
    gtk_window_set_title(GTK_WINDOW(d), std::string(config::kProductName).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", what.c_str());
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
  }

  // --- quitting ------------------------------------------------------------------

  // Closing the window first lets the page finish what it registered with
  // onBeforeQuit (a pending save), waiting at most kQuitGraceMs.
  static constexpr guint kQuitGraceMs = 2000;
  // Set once request_quit starts; from then on closing again, presenting the window and reloading
  // an ended page are refused.
  bool quitting = false;
  // The grace timer's id, 0 when none; close_now removes it so it cannot fire after the window is
  // gone.
  guint quit_timer = 0;

  // Destroying the window runs its destroy handler, which clears the pointers and ends the main
  // loop; both timers are stopped first.
  void close_now() {
    if (quit_timer) g_source_remove(quit_timer);
    quit_timer = 0;
    stop_ask_timer();
    if (window) gtk_widget_destroy(window);
  }

  // The user closing the window: the page may first ask whether to quit
  // (changes that could not be saved); only a yes goes on to the quit.
  bool asking = false;
  // TRUE keeps the window open; the close then happens later, through the page's answer or a
  // timer.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    gboolean keep = TRUE;
    guarded("closing the window", [&] { keep = static_cast<Impl*>(data)->ask_before_close(); });
    return keep;
  }

  // A page too busy to answer whether it may quit is not waited for longer
  // than this: the quit goes on, and the page's flush still gets its grace.
  // A page that asks the user (a dialog) is waited for as long as the user
  // takes.
  static constexpr guint kAskGraceMs = 3000;
  // Runs only while the page is asked; removed when the page answers or shows a dialog.
  guint ask_timer = 0;

  void stop_ask_timer() {
    if (ask_timer) g_source_remove(ask_timer);
    ask_timer = 0;
  }

  // TRUE keeps the window: the page is asked first, and a yes quits later.
  gboolean ask_before_close() {
    auto* impl = this;
    // Closing again while asking or quitting is swallowed, so a second click does not start a
    // second question or quit.
    if (impl->quitting || impl->asking) return TRUE;
    // Without the app's page there is no one to ask, so FALSE lets GTK destroy the window at once.
    if (!impl->view || !impl->page_is_ours()) return FALSE;
    impl->asking = true;
    // After kAskGraceMs without an answer the quit goes on as if the page had said yes, still
    // through request_quit and its grace.
    impl->ask_timer = g_timeout_add(kAskGraceMs, +[](gpointer p) -> gboolean {
      auto* i = static_cast<Impl*>(p);
      i->ask_timer = 0;
      std::fprintf(stderr, "the page did not answer within %u s whether it may quit; quitting\n", kAskGraceMs / 1000);
      guarded("closing the window", [&] {
        i->asking = false;
        if (i->window && !i->request_quit()) i->close_now();
      });
      return G_SOURCE_REMOVE;
    }, impl);
    // A page without __mayQuit answers true; an error or a non-boolean result also leaves the quit
    // on.
    webkit_web_view_call_async_javascript_function(
        impl->view, "return window.__QUORVEL__ && window.__QUORVEL__.__mayQuit ? await window.__QUORVEL__.__mayQuit() : true;",
        -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          bool quit = true;
          if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
            if (jsc_value_is_boolean(v)) quit = jsc_value_to_boolean(v);
            g_object_unref(v);
          }
          auto* i = static_cast<Impl*>(p);
          if (!i->asking) return;  // the wait for the answer ran out; the quit is under way
          i->asking = false;
          i->stop_ask_timer();
          guarded("closing the window", [&] {
            // request_quit returns false when the page is no longer ours, and the window then
            // closes at once.
            if (quit && i->window && !i->request_quit()) i->close_now();
          });
        },
        impl);
    return TRUE;
  }

  // The quit key pressed in the web view goes to the page first, behind the
  // keys typed before it, which the web view may still be handing to the
  // page; the page does not take it, the web view passes it back, and only
  // then does the menu's accelerator quit. So every key typed before the
  // quit key has reached the page when the quit asks it to save.
  static gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    // Acts only on the menu's quit key while the web view has focus; any other press goes the
    // usual way.
    auto* impl = static_cast<Impl*>(data);
    if (!impl->view || impl->quit_key == 0) return FALSE;
    if (gtk_window_get_focus(GTK_WINDOW(widget)) != GTK_WIDGET(impl->view)) return FALSE;
    // Lock keys fall outside the default modifier mask and the key is lower-cased, so Ctrl+Q with
    // Caps Lock on still matches a Ctrl+q quit key.
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (gdk_keyval_to_lower(event->keyval) != impl->quit_key || mods != impl->quit_mods) return FALSE;
    // Handed back by the web view, the key is not taken again and goes on to
    // the accelerators.
    return gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
  }

  // Starts an orderly quit; false when the window can close at once.
  bool request_quit() {
    // Returns true once a quit is under way, so callers do not close the window themselves.
    Impl* impl = this;
    if (impl->quitting) return true;
    if (!impl->view || !impl->page_is_ours()) return false;
    impl->quitting = true;
    // Whichever comes first closes the window: the page's flush finishing or the grace running
    // out; close_now removes the other's timer.
    impl->quit_timer = g_timeout_add(kQuitGraceMs, +[](gpointer p) -> gboolean {
      auto* i = static_cast<Impl*>(p);
      i->quit_timer = 0;
      i->close_now();
      return G_SOURCE_REMOVE;
    }, impl);
    webkit_web_view_call_async_javascript_function(
        impl->view, "if (window.__QUORVEL__) await window.__QUORVEL__.__beforeQuit();", -1, nullptr, nullptr, nullptr,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
            g_object_unref(v);
          auto* i = static_cast<Impl*>(p);
          // A flush finishing after the grace closed the window finds it gone and does nothing.
          if (i->window) i->close_now();
        },
        impl);
    return true;
  }

  // --- automation ---------------------------------------------------------------

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    // The session's request for a web view gets the one existing view, so automation drives the
    // app's own window.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<Impl*>(d)->view;
                     }),
                     data);
  }
};

// data_dir is derived from XDG_DATA_HOME, the home folder and ".local/share" by xdg_app_dir;
// nothing is created until create_main_window.
GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->home = user_home();
  impl_->data_dir = xdg_app_dir(std::getenv("XDG_DATA_HOME"), impl_->home, ".local/share");
}

// Defined here, where Impl is complete, as unique_ptr's destructor needs.
GtkShell::~GtkShell() = default;

bool GtkShell::init() {
  // Whatever name the executable was started by, the window's class is the
  // one the desktop entry names.
  g_set_prgname(std::string(config::kProgramName).c_str());
  // gtk_init_check returns false without a display instead of ending the process.
  return gtk_init_check(nullptr, nullptr);
}

// True when recheck finds no problem, after Try Again or from the timer; Quit or closing the
// dialog returns false.
bool GtkShell::wait_for_start(const std::string& problem, std::function<std::optional<std::string>()> recheck) {
  if (!init()) return false;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                        (std::string(config::kProductName) + " cannot start").c_str());
  gtk_window_set_title(GTK_WINDOW(d), std::string(config::kProductName).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", problem.c_str());
  gtk_dialog_add_button(GTK_DIALOG(d), "_Quit", GTK_RESPONSE_CLOSE);
  // Lives on this frame; the timer that points to it is removed before return, so it cannot
  // outlive it.
  struct Wait {
    GtkWidget* dialog;
    std::function<std::optional<std::string>()> recheck;
    std::string shown;
  } wait{d, std::move(recheck), problem};
  guint timer = 0;
  if (wait.recheck) {
    gtk_dialog_add_button(GTK_DIALOG(d), "_Try Again", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    // The folder put right while the dialog shows: the app starts by itself.
    timer = g_timeout_add_seconds(1, +[](gpointer p) -> gboolean {
      auto* w = static_cast<Wait*>(p);
      guarded("checking the data folder", [w] {
        // ACCEPT is not any button's response, so the loop can tell the timer's start from a press
        // of Try Again.
        if (auto still = w->recheck(); !still) gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_ACCEPT);
        else if (*still != w->shown) {
          w->shown = *still;
          gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(w->dialog), "%s", w->shown.c_str());
        }
      });
      return G_SOURCE_CONTINUE;
    }, &wait);
  }
  bool start = false;
  for (;;) {
    // gtk_dialog_run spins a nested loop until a response; Try Again keeps the dialog open with
    // the new problem shown.
    const gint response = gtk_dialog_run(GTK_DIALOG(d));
    if (response == GTK_RESPONSE_ACCEPT) {
      start = true;
      break;
    }
    if (response != GTK_RESPONSE_OK) break;
    // Reached only with recheck set, since OK is added only with it.
    if (auto still = wait.recheck(); !still) {
      start = true;
      break;
    } else {
      wait.shown = *still;
      std::fprintf(stderr, "%s\n", still->c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", still->c_str());
    }
  }
  if (timer) g_source_remove(timer);
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
  return start;
}

// The order matters: the environment before the context, the schemes before any load, the view
// before the signals connected to it, and the page loaded last.
Result<void> GtkShell::create_main_window(const EmbeddedAssets& assets, Router& router) {
  Impl& d = *impl_;
  d.assets = &assets;
  d.router = &router;

  // Read by the web process when it starts, so it is set before the context.
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  // Set only when not given and paint_on_cpu says so; FALSE keeps any value set meanwhile.
  if (!std::getenv(kCpuPainting) && paint_on_cpu(nullptr, "/dev/dri")) g_setenv(kCpuPainting, "1", FALSE);

  const fs::path cache_dir = xdg_app_dir(std::getenv("XDG_CACHE_HOME"), d.home, ".cache");
  std::error_code ec;
  fs::create_directories(d.data_dir, ec);
  // The web view's data and cache live in "webview" folders under the app's own data and cache
  // folders.
  WebKitWebsiteDataManager* data_manager =
      webkit_website_data_manager_new("base-data-directory", (d.data_dir / "webview").c_str(), "base-cache-directory",
                                      (cache_dir / "webview").c_str(), nullptr);
  d.context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  if (!d.context) return err("the web view's context could not be created");

  // Any value of QUORVEL_NO_SHARED_BYTES, even an empty one, skips the module.
  if (!std::getenv("QUORVEL_NO_SHARED_BYTES")) load_web_process_module(d.context);

  const std::string app_scheme(config::kAppScheme), ipc_scheme(config::kIpcScheme);
  // Both handlers get Impl as data, with no destroy function, so Impl must outlive the context.
  webkit_web_context_register_uri_scheme(d.context, app_scheme.c_str(), &Impl::on_app_request, &d, nullptr);
  webkit_web_context_register_uri_scheme(d.context, ipc_scheme.c_str(), &Impl::on_ipc_request, &d, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.context);
  for (const auto& s : {app_scheme, ipc_scheme}) {
    // Both schemes count as secure and accept CORS requests, so the page can post commands across
    // its origin to the command channel.
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }

  const char* automation = std::getenv(std::string(config::kWebDriverEnv).c_str());
  // Only the exact value "1" turns automation on.
  const bool automated = automation && std::string_view(automation) == "1";
  if (automated) {
    webkit_web_context_set_automation_allowed(d.context, TRUE);
    g_signal_connect(d.context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &d);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A development build's page is the development server's (the bridge
  // checks the port itself).
  const std::string allow = config::kDevelopmentBuild ? "http://localhost/*" : app_scheme + "://*/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  // Developer extras follow automation or any value of QUORVEL_DEVTOOLS; back and forward gestures
  // are off, since the window shows one page.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", automated || std::getenv("QUORVEL_DEVTOOLS") != nullptr, "enable-javascript", TRUE,
      "javascript-can-access-clipboard", TRUE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

  // The embedded page comes with its policy; the development server's page
  // gets the same one from the web view.
  const std::string dev_policy = config::kDevelopmentBuild ? config::development_content_security_policy() : "";
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automated ? TRUE : FALSE, "default-content-security-policy",
                                              dev_policy.empty() ? nullptr : dev_policy.c_str(), nullptr));
  // The view keeps the content manager and settings it was given, so these local references are
  // dropped.
  g_object_unref(content);
  g_object_unref(settings);
  if (!widget) return err("the web view could not be created");
  d.view = WEBKIT_WEB_VIEW(widget);
  g_signal_connect(d.view, "user-message-received", G_CALLBACK(&Impl::on_view_message), &d);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &d);
  d.automated = automated;
  d.developer_tools = automated || std::getenv("QUORVEL_DEVTOOLS") != nullptr;
  {
    const char* own = std::getenv("QUORVEL_OWN_SCRIPT_DIALOGS");
    // Outside automation the app's own dialogs are always used; under automation only when
    // QUORVEL_OWN_SCRIPT_DIALOGS is exactly "1".
    d.own_script_dialogs = !automated || (own && std::string_view(own) == "1");
  }
  d.connect_web_view_behaviour();
  // The page reads a paste's text only when the clipboard may hold no image:
  // the web view takes long to read text beside a large image.
  watch_clipboard_images([this](std::optional<bool> image) {
    // null while the targets are asked for, then true or false.
    emit("clipboard-image", image ? json(*image) : json(nullptr));
  });
  // window.close() or an automation session closing the page closes the window.
  g_signal_connect(d.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     // request_quit returning false means no orderly quit is possible, and the
                     // window closes at once.
                     guarded("closing the page", [data] {
                       auto* impl = static_cast<Impl*>(data);
                       if (!impl->request_quit()) impl->close_now();
                     });
                   }),
                   &d);
  // Logging out or `kill -TERM` quits the same way as closing the window.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // G_SOURCE_CONTINUE keeps the handler for later signals; a repeated signal during a quit meets
    // request_quit's guard.
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      guarded("quitting on a signal", [data] {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->request_quit()) impl->close_now();
      });
      return G_SOURCE_CONTINUE;
    }, &d);
  }

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!d.window) return err("the window could not be created");
  GtkWindow* win = GTK_WINDOW(d.window);
  gtk_window_set_title(win, std::string(config::kWindowTitle).c_str());
  gtk_widget_set_name(d.window, std::string(config::kWindowLabel).c_str());
  gtk_window_set_default_size(win, config::kWindowWidth, config::kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = config::kWindowMinWidth;
  hints.min_height = config::kWindowMinHeight;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  const IconPixels& icon = default_window_icon();
  // The pixbuf wraps the icon's pixels without copying them, four bytes a pixel;
  // gtk_window_set_icon keeps its own reference, so the local one is dropped.
  GdkPixbuf* icon_pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                                    kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(win, icon_pixbuf);
  g_object_unref(icon_pixbuf);
  d.column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed at the end, so a menu bar added later goes above it.
  gtk_box_pack_end(GTK_BOX(d.column), widget, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(d.window), d.column);
  g_signal_connect(d.window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     return FALSE;
                   }),
                   &d);
  g_signal_connect(d.window, "delete-event", G_CALLBACK(&Impl::on_delete_event), &d);
  g_signal_connect(d.window, "key-press-event", G_CALLBACK(&Impl::on_window_key_press), &d);
  // Clearing the pointers lets late callbacks see that the window is gone; ending the main loop
  // makes run_loop return.
  g_signal_connect(d.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     impl->window = nullptr;
                     impl->view = nullptr;
                     impl->column = nullptr;
                     impl->menu_bar = nullptr;
                     gtk_main_quit();
                   }),
                   &d);

  // Loaded before the window is shown, so the page starts loading with the window.
  webkit_web_view_load_uri(d.view, config::start_address().c_str());
  gtk_widget_show_all(d.window);
  gtk_window_present(win);
  return {};
}

void GtkShell::run_loop() { gtk_main(); }

// False when there is no window or a quit is under way, so the caller knows the window was not
// brought forward.
bool GtkShell::present_main_window() {
  if (!impl_->window || impl_->quitting) return false;
  GtkWindow* win = GTK_WINDOW(impl_->window);
  gtk_window_deiconify(win);
  gtk_window_present_with_time(win, GDK_CURRENT_TIME);
  return true;
}

// Emitting clipboard-image with true runs
// window.__QUORVEL__&&window.__QUORVEL__.__emit("clipboard-image",true); invalid UTF-8 is replaced
// instead of throwing, and the script's result is not awaited.
void GtkShell::emit(const std::string& event, const json& payload) {
  Impl& d = *impl_;
  if (!d.view || !d.page_is_ours()) return;
  const std::string script = "window.__QUORVEL__&&window.__QUORVEL__.__emit(" +
                             json(event).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                             payload.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(d.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- the menu bar ------------------------------------------------------------------

namespace {

// One per own item, deleted by the closure's destroy notify when the item's signal is
// disconnected.
struct OwnItemData {
  GtkShell::Impl* impl;
  std::string id;
};

struct StandardItemData {
  GtkShell::Impl* impl;
  StandardAction action;
};

}  // namespace

void GtkShell::run_standard_action(StandardAction action) {
  Impl& d = *impl_;
  if (!d.window) return;
  switch (action) {
    case StandardAction::About: {
      // Null when the icon cannot be decoded; the about dialog then shows no logo.
      GdkPixbuf* logo = app_logo(128);
      gtk_show_about_dialog(GTK_WINDOW(d.window), "program-name", std::string(config::kProductName).c_str(), "logo",
                            logo, nullptr);
      if (logo) g_object_unref(logo);
      break;
    }
    case StandardAction::Quit:
    case StandardAction::CloseWindow:
      // The same road as the window's close button: the page may ask first,
      // then its pending saves are flushed before the window goes.
      gtk_window_close(GTK_WINDOW(d.window));
      break;
    case StandardAction::Cut:
      if (d.view) webkit_web_view_execute_editing_command(d.view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardAction::Copy:
      if (d.view) webkit_web_view_execute_editing_command(d.view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardAction::Paste:
      if (d.view) webkit_web_view_execute_editing_command(d.view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardAction::SelectAll:
      if (d.view) webkit_web_view_execute_editing_command(d.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardAction::ToggleFullScreen:
      // The direction comes from the tracked state, so a toggle after the user left full screen by
      // other means still goes the right way.
      if (d.fullscreen) {
        gtk_window_unfullscreen(GTK_WINDOW(d.window));
      } else {
        gtk_window_fullscreen(GTK_WINDOW(d.window));
      }
      break;
  }
}

// Replaces the whole bar; the quit key is reset and set again only when the new bar has a bound
// Quit item.
Result<void> GtkShell::set_menu_bar(const std::vector<Menu>& bar, std::function<void(const std::string&)> on_select) {
  Impl& d = *impl_;
  if (!d.window || !d.column) return err("the window \"main\" does not exist");
  if (d.menu_bar) gtk_widget_destroy(d.menu_bar);
  d.menu_bar = nullptr;
  if (d.menu_accels) {
    gtk_window_remove_accel_group(GTK_WINDOW(d.window), d.menu_accels);
    g_object_unref(d.menu_accels);
  }
  d.menu_accels = gtk_accel_group_new();
  d.quit_key = 0;
  d.on_menu_select = std::move(on_select);

  GtkWidget* menubar = gtk_menu_bar_new();
  for (const auto& menu : bar) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), d.menu_accels);
    for (const auto& item : menu.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_separator_menu_item_new());
        continue;
      }
      // Labels are plain text: no mnemonic is read from them.
      GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
      if (item.has_shortcut) {
        const guint key = gdk_keyval_from_name(item.shortcut.key.c_str());
        // An unknown key refuses the whole bar and destroys what was built of it; the old bar is
        // already gone, so the window is left without a menu bar.
        if (key == GDK_KEY_VoidSymbol || key == 0) {
          gtk_widget_destroy(w);
          gtk_widget_destroy(sub);
          gtk_widget_destroy(top);
          gtk_widget_destroy(menubar);
          return err("the menu item \"" + item.label + "\" has an unknown key \"" + item.shortcut.key + "\"");
        }
        // Only Control and Shift can be part of a shortcut.
        const auto mods = static_cast<GdkModifierType>((item.shortcut.ctrl ? GDK_CONTROL_MASK : 0) |
                                                       (item.shortcut.shift ? GDK_SHIFT_MASK : 0));
        // A bound item gets a real accelerator; an unbound one only shows its keys in the label,
        // and pressing them does nothing from the menu.
        if (item.bound) {
          gtk_widget_add_accelerator(w, "activate", d.menu_accels, key, mods, GTK_ACCEL_VISIBLE);
          // Remembered lower-cased, as on_window_key_press compares it.
          if (item.kind == MenuItem::Kind::Standard && item.action == StandardAction::Quit) {
            d.quit_key = gdk_keyval_to_lower(key);
            d.quit_mods = mods;
          }
        } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(w)); label && GTK_IS_ACCEL_LABEL(label)) {
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
      }
      if (item.kind == MenuItem::Kind::Own) {
        // Data is deleted through the closure's destroy notify, so no item leaks its id when the
        // bar is destroyed.
        g_signal_connect_data(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                                guarded("a menu item", [p] {
                                  auto* data = static_cast<OwnItemData*>(p);
                                  if (data->impl->on_menu_select) data->impl->on_menu_select(data->id);
                                });
                              }),
                              new OwnItemData{&d, item.id},
                              +[](gpointer p, GClosure*) { delete static_cast<OwnItemData*>(p); }, GConnectFlags{});
      } else {
        g_signal_connect_data(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                                guarded("a menu item", [p] {
                                  auto* data = static_cast<StandardItemData*>(p);
                                  data->impl->self->run_standard_action(data->action);
                                });
                              }),
                              new StandardItemData{&d, item.action},
                              +[](gpointer p, GClosure*) { delete static_cast<StandardItemData*>(p); }, GConnectFlags{});
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
  }
  // The new group takes effect only once the whole bar has been built.
  gtk_window_add_accel_group(GTK_WINDOW(d.window), d.menu_accels);
  gtk_box_pack_start(GTK_BOX(d.column), menubar, FALSE, FALSE, 0);
  // Moved to the top of the column, above the web view.
  gtk_box_reorder_child(GTK_BOX(d.column), menubar, 0);
  gtk_widget_show_all(menubar);
  d.menu_bar = menubar;
  return {};
}

fs::path GtkShell::home_dir() const { return impl_->home; }
fs::path GtkShell::app_data_dir() const { return impl_->data_dir; }

Result<void> GtkShell::copy_image_to_clipboard(const std::vector<std::uint8_t>& encoded) {
  return shell::copy_image_to_clipboard(encoded);
}

namespace {

// Opens the folder of `path` in the default file browser.
Result<void> open_parent_folder(const fs::path& path) {
  // A bare file name has no parent, and "." opens the current folder.
  const std::string folder = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
  // xdg-open is found through PATH and not waited for, so only a failure to start it is reported.
  const gchar* argv[] = {"xdg-open", folder.c_str(), nullptr};
  GError* e = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &e)) {
    std::string msg = "could not show the file: " + to_std(e ? e->message : "unknown error");
    g_clear_error(&e);
    return err(msg);
  }
  return {};
}

// Owned by the asynchronous calls in turn and freed by whichever ends the reveal.
struct RevealJob {
  fs::path path;
  std::string uri;
};

// A failure here is only printed, since the call that asked for the reveal has already returned.
void reveal_fallback(RevealJob* job) {
  if (auto r = open_parent_folder(job->path); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  delete job;
}

}  // namespace

Result<void> GtkShell::reveal_in_file_browser(const fs::path& path) {
  // The file manager's ShowItems selects the file in its folder; when no file
  // manager answers, the folder itself opens. Both happen without blocking the
  // main thread: the bus and the call are asynchronous.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gchar* fallback = g_find_program_in_path("xdg-open");
  const bool has_fallback = fallback != nullptr;
  g_free(fallback);
  // Without a file URI or xdg-open the reveal does not go through the bus at all.
  if (!uri || !has_fallback) {
    // Without the fallback a failure could not be reported once the call has
    // been answered; try the folder directly, which reports its own failure.
    g_free(uri);
    return open_parent_folder(path);
  }
  auto* job = new RevealJob{path, uri};
  g_free(uri);
  // g_bus_get and the call below do not block; the caller gets success before the file manager
  // answers.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, +[](GObject*, GAsyncResult* res, gpointer data) {
    auto* job = static_cast<RevealJob*>(data);
    GDBusConnection* bus = g_bus_get_finish(res, nullptr);
    if (!bus) {
      reveal_fallback(job);
      return;
    }
    const gchar* uris[] = {job->uri.c_str(), nullptr};
    // ShowItems takes the list of URIs and an empty startup id; no answer within 3000 ms counts as
    // a failure.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                           +[](GObject* source, GAsyncResult* r, gpointer d) {
                             auto* j = static_cast<RevealJob*>(d);
                             GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr);
                             if (reply) {
                               g_variant_unref(reply);
                               delete j;
                               return;
                             }
                             // An error, a timeout or no file manager on the bus falls back to
                             // opening the folder.
                             reveal_fallback(j);
                           },
                           job);
    // The pending call holds its own reference to the connection, so the local one is dropped.
    g_object_unref(bus);
  }, job);
  return {};
}

// An exact string comparison: "/tmp/./a.txt" does not match a chosen "/tmp/a.txt".
bool GtkShell::save_path_was_chosen(const fs::path& path) const {
  std::lock_guard<std::mutex> lock(impl_->chosen_save_paths_mutex);
  return impl_->chosen_save_paths.count(path.string()) > 0;
}

// With the default context, GLib runs the task at once when the caller already owns the main
// context, and queues it otherwise.
void GtkShell::post_to_main(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        guarded("a task on the main thread", [p] { (*static_cast<std::function<void()>*>(p))(); });
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace quorvel::shell
