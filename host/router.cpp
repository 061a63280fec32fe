#include "host/router.h"

#include <array>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "assistant/secrets.h"
#include "frame/file_commands.h"
#include "host/command_args.h"
#include "host/child_process.h"
#include "host/file_read.h"
#include "layout/docling.h"
#include "layout/layout_engine.h"
#include "layout/long_work.h"
#include "organise/global_groups.h"
#include "store/clips.h"
#include "store/sidecar.h"
#include "viewer/read_pdf.h"

namespace quorvel {
namespace {

using nlohmann::json;

// ---- encoding of outcomes ----

Answer error_answer(std::string text) { return Answer{Answer::Kind::Error, std::move(text), {}}; }
Answer json_answer(std::string text) { return Answer{Answer::Kind::Json, std::move(text), {}}; }

// Serialises compactly; a value that cannot be serialised (a string that is not
// UTF-8) answers the serialiser's message instead.
Answer json_value_answer(const json& value) {
  try {
    return json_answer(value.dump());
  } catch (const json::exception& e) {
    return error_answer(e.what());
  }
}

Answer done(const Result<void>& r) { return r ? json_answer("null") : error_answer(r.error()); }

Answer bytes_answer(Result<std::vector<std::uint8_t>> r) {
  if (!r) return error_answer(r.error());
  return Answer{Answer::Kind::Bytes, {}, std::move(*r)};
}

template <class T>
Answer value_answer(const Result<T>& r) {
  if (!r) return error_answer(r.error());
  return json_value_answer(json(*r));
}

// {"file": <the sidecar, compact>, "version": <version or null>}.
std::string versioned_annot_text(const VersionedAnnot& v) {
  return "{\"file\":" + annot_file_to_text(v.file, false) +
         ",\"version\":" + (v.version ? sidecar_version_to_json(*v.version).dump() : std::string("null")) + "}";
}

// ---- the command table ----

using Handler = Answer (*)(Platform&, CommandArgs&);
// A handler that also reads or changes the managed state.
using StateHandler = Answer (*)(Platform&, ManagedState&, CommandArgs&);

struct Command {
  std::string_view name;
  bool on_pool;  // runs as a task on the worker pool instead of the main thread
  Handler run;
  StateHandler run_with_state = nullptr;
};

// Arguments are converted in the order given here; the first that fails ends
// the call before the handler runs.
const std::array<Command, 22> kCommands{{
    {"read_pdf", false, [](Platform&, CommandArgs& a) { return bytes_answer(read_pdf(a.path("path"))); }},
    {"list_documents", false,
     [](Platform&, CommandArgs& a) {
       auto r = list_documents(a.path("dir"));
       return r ? json_answer(doc_entries_to_text(*r)) : error_answer(r.error());
     }},
    {"list_pdfs", false, [](Platform&, CommandArgs& a) { return value_answer(list_pdfs(a.path("dir"))); }},
    {"write_file", false,
     [](Platform& p, CommandArgs& a) {
       const std::string path = a.path("path");
       const std::vector<std::uint8_t> bytes = a.bytes("bytes");
       return done(write_file(p, path, bytes));
     }},
    {"check_paths", false, [](Platform&, CommandArgs& a) { return json_value_answer(json(check_paths(a.paths("paths")))); }},
    {"reveal_in_finder", false, [](Platform& p, CommandArgs& a) { return done(reveal_in_finder(p, a.path("path"))); }},
    {"clipboard_doc_path", false, [](Platform& p, CommandArgs&) { return value_answer(clipboard_doc_path(p)); }},
    // With `withVersion`: {"file", "version"}, the version a later checked
    // write expects (null when there is no file).
    {"read_annot", false,
     [](Platform&, CommandArgs& a) {
       const std::string pdf_path = a.path("pdfPath");
       if (!a.flag("withVersion")) {
         auto r = read_annot(pdf_path);
         return r ? json_answer(annot_file_to_text(*r, false)) : error_answer(r.error());
       }
       auto r = read_annot_versioned(pdf_path);
       if (!r) return error_answer(r.error());
       return json_answer(versioned_annot_text(*r));
     }},
    // With `expected` (a version, or null for no file): a checked write that
    // answers {"version"} once written, or {"changed": {"file", "version"}}
    // when another program changed the file meanwhile. Without it the
    // payload replaces the file and the answer is null.
    {"write_annot", false,
     [](Platform&, CommandArgs& a) {
       const std::string pdf_path = a.path("pdfPath");
       const AnnotFile payload = a.annot_file("payload");
       const json* expected_arg = a.raw("expected");
       if (expected_arg == nullptr) return done(write_annot(pdf_path, payload));
       auto expected = sidecar_version_from_json(*expected_arg);
       if (!expected) return error_answer("invalid args `expected` for command `write_annot`: " + expected.error());
       auto r = write_annot_checked(pdf_path, payload, *expected);
       if (!r) return error_answer(r.error());
       if (r->changed) return json_answer("{\"changed\":" + versioned_annot_text(*r->changed) + "}");
       return json_value_answer(json{{"version", sidecar_version_to_json(*r->written)}});
     }},
    // The clipboard's document is a name only; its first clip makes its folder.
    {"write_clip", false,
     [](Platform& p, CommandArgs& a) {
       const std::string pdf_path = a.path("pdfPath");
       const std::string clip_id = a.text("clipId");
       const std::vector<std::uint8_t> bytes = a.bytes("bytes");
       const auto clipboard = clipboard_doc_path(p);
       const DocumentFolder folder =
           clipboard && *clipboard == pdf_path ? DocumentFolder::Create : DocumentFolder::MustExist;
       return value_answer(write_clip(pdf_path, clip_id, bytes, folder));
     }},
    {"read_clip", false,
     [](Platform&, CommandArgs& a) {
       const std::string pdf_path = a.path("pdfPath");
       const std::string image_path = a.path("imagePath");
       return bytes_answer(read_clip(pdf_path, image_path));
     }},
    {"delete_clip", false,
     [](Platform&, CommandArgs& a) {
       const std::string pdf_path = a.path("pdfPath");
       const std::string image_path = a.path("imagePath");
       return done(delete_clip(pdf_path, image_path));
     }},
    {"copy_image_to_clipboard", false,
     [](Platform& p, CommandArgs& a) {
       const std::string pdf_path = a.path("pdfPath");
       const std::string image_path = a.path("imagePath");
       return done(copy_image_to_clipboard(p, pdf_path, image_path));
     }},
    {"read_global_groups", false,
     [](Platform& p, CommandArgs&) {
       auto r = read_global_groups(p);
       return r ? json_answer(group_list_to_text(*r, false)) : error_answer(r.error());
     }},
    {"write_global_groups", false,
     [](Platform& p, CommandArgs& a) { return done(write_global_groups(p, a.group_list("groups"))); }},
    {"detect_page_layout", true,
     [](Platform&, CommandArgs& a) {
       auto r = layout::detect_page_layout(layout::application_layout_engine(), a.text("imageBase64"));
       return r ? json_answer(std::move(*r)) : error_answer(r.error());
     }},
    {"run_docling_layout", true,
     [](Platform&, CommandArgs& a) {
       const std::string pdf_path = a.path("pdfPath");
       const std::optional<std::string> python = a.optional_path("python");
       return value_answer(layout::run_docling_layout(pdf_path, python));
     }},
    {"start_bundled_ollama", true, nullptr,
     [](Platform&, ManagedState& s, CommandArgs&) { return value_answer(s.ollama.start()); }},
    {"stop_bundled_ollama", false, nullptr,
     [](Platform&, ManagedState& s, CommandArgs&) {
       s.ollama.stop();
       return json_answer("null");
     }},
    {"get_provider_key", false,
     [](Platform& p, CommandArgs& a) {
       auto r = secrets::get_provider_key(p, a.text("provider"));
       if (!r) return error_answer(r.error());
       if (!*r) return json_answer("null");
       Answer answer = json_value_answer(json(**r));
       secrets::wipe(**r);
       return answer;
     }},
    {"set_provider_key", false,
     [](Platform& p, CommandArgs& a) {
       const std::string provider = a.text("provider");
       std::string key = a.text("key");
       Answer answer = done(secrets::set_provider_key(p, provider, key));
       secrets::wipe(key);
       return answer;
     }},
    {"clear_provider_key", false,
     [](Platform& p, CommandArgs& a) { return done(secrets::clear_provider_key(p, a.text("provider"))); }},
}};

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Runs one command to its answer. Nothing escapes: an argument failure, a
// handler's error and anything the handler did not foresee all become answers.
Answer run_command(const Command& command, Platform& platform, ManagedState& state, const std::string& body) {
  try {
    CommandArgs args(command.name, body);
    return command.run_with_state ? command.run_with_state(platform, state, args) : command.run(platform, args);
  } catch (const ArgumentError& e) {
    return error_answer(e.text);
  } catch (const std::exception& e) {
    return error_answer("command " + std::string(command.name) + " failed unexpectedly: " + e.what());
  } catch (...) {
    return error_answer("command " + std::string(command.name) + " failed unexpectedly");
  }
}

// Threads of the pool: two quick calls must not wait for each other.
constexpr std::size_t kPoolThreads = 2;

// The layout model and the Docling script take seconds to minutes (a first
// call downloads the model); they run one at a time on a thread of their own,
// so they never hold up the window or the other commands.
bool runs_on_layout_thread(std::string_view name) {
  return name == "detect_page_layout" || name == "run_docling_layout";
}

// Sidecar and clip writes carry the largest bodies (a sidecar of many
// snippets is tens of megabytes): they are parsed and written on one thread of
// their own, in the order they arrive, so the window and the other commands
// never wait for them. The reads and deletions of sidecars and clips run on
// that thread too, so a read never overtakes a write sent before it; so does
// the copy of a clip to the clipboard, which reads and decodes the clip.
// Saved files and the global groups are written there too, so their large
// bodies are parsed off the main thread as well, and the global groups' reads
// keep their places behind their writes.
bool runs_on_store_thread(std::string_view name) {
  return name == "write_annot" || name == "write_clip" || name == "read_annot" || name == "read_clip" ||
         name == "delete_clip" || name == "write_file" || name == "read_global_groups" ||
         name == "write_global_groups" || name == "copy_image_to_clipboard";
}

// A body from this size on is parsed on the pool, whatever thread its command
// otherwise runs on: parsing megabytes would hold the window.
constexpr std::size_t kMainThreadBodyBytes = 256 * 1024;
// The commands that must run on the main thread (the clipboard, the file
// browser) take only small bodies, so none of them goes to the pool.
static_assert(kSmallBodyLimit < kMainThreadBodyBytes);

}  // namespace

std::size_t request_body_limit(std::string_view name) {
  constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
  struct Limit {
    std::string_view name;
    std::size_t bytes;
  };
  // The bodies that carry more than a few paths and flags, each with room for
  // its largest real use.
  static constexpr Limit kLimits[] = {
      // A sidecar of 100,000 snippets of about 2 KB each (a long quote, its
      // contexts, rectangles and a comment), with its framing.
      {"write_annot", 256 * MiB},
      // Clip images and saved files come as arrays of byte values, up to four
      // characters a byte: room for a 40 MB image or file.
      {"write_clip", 160 * MiB},
      {"write_file", 160 * MiB},
      // A page image in base64.
      {"detect_page_layout", 64 * MiB},
      // Every document of a large library, or every group.
      {"check_paths", 16 * MiB},
      {"write_global_groups", 16 * MiB},
  };
  for (const Limit& l : kLimits) {
    if (l.name == name) return l.bytes;
  }
  if (name == "get_provider_key" || name == "set_provider_key" || name == "clear_provider_key")
    return kKeyStoreBodyLimit;
  // Every other command (the shell's own too) takes a few paths and flags.
  return kSmallBodyLimit;
}

std::string request_too_large_text(std::string_view name, std::size_t limit) {
  return "the request of " + std::string(name) + " is too large: it may have at most " + describe_byte_count(limit);
}

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

Router::Router(Platform& platform, OllamaServerOptions ollama_options)
    : platform_(platform),
      state_(std::move(ollama_options)),
      pool_(kPoolThreads),
      layout_pool_(1),
      store_pool_(1) {}

// Long layout work still running is asked to stop, so quitting does not wait
// for a download or a script; the request ends with the pools.
// The members then join the pools; the request is cleared after them.
Router::~Router() { layout::request_stop(); }

Router::StopRequestReset::~StopRequestReset() { layout::clear_stop_request(); }

std::size_t Router::finish_store_work(std::chrono::milliseconds limit) {
  return store_pool_.wait_until_idle(std::chrono::steady_clock::now() + limit);
}

void Router::quit() {
  state_.ollama.stop_at_quit();
  // Anything else still running (a Docling script) is ended with its group;
  // its thread, asked to stop, reaps it.
  stop_all_children(std::chrono::seconds(2));
}

bool Router::dispatch_command(Call call, std::function<void(Answer)> reply) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  if (const std::size_t limit = request_body_limit(command->name); call.body.size() > limit) {
    reply(error_answer(request_too_large_text(command->name, limit)));
    return true;
  }

  const bool on_store_thread = runs_on_store_thread(command->name);
  if (command->on_pool || on_store_thread || call.body.size() >= kMainThreadBodyBytes) {
    Platform* platform = &platform_;
    ManagedState* state = &state_;
    WorkerPool& pool = on_store_thread                        ? store_pool_
                       : runs_on_layout_thread(command->name) ? layout_pool_
                                                              : pool_;
    pool.submit([command, platform, state, body = std::move(call.body), reply = std::move(reply)]() mutable {
      Answer answer = run_command(*command, *platform, *state, body);
      platform->post_to_main(
          [reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    });
    return true;
  }

  reply(run_command(*command, platform_, state_, call.body));
  return true;
}

}  // namespace quorvel
