// Process entry: assembles the host and hands the main thread to the event loop.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "frame/menu.h"
#include "host/assets.h"
#include "host/data_folder.h"
#include "host/instance.h"
#include "host/router.h"
#include "layout/long_work.h"
#include "host/shell/gtk_shell.h"

namespace quorvel {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// How long a quit waits for sidecar and clip writes still under way.
constexpr std::chrono::milliseconds kStoreWorkAtQuit{10000};

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The runtime context: the compiled-in configuration and the embedded page.
struct Context {
  const EmbeddedAssets* assets = nullptr;
};

std::optional<Context> build_generated_context() {
  Context ctx;
  ctx.assets = &embedded_assets();
  // The table must hold the page the window starts with.
  if (!asset_get(*ctx.assets, "/index.html")) return std::nullopt;
  return ctx;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
Context build_context_on_thread() {
  struct Job {
    std::optional<Context> result;
    bool panicked = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->result = build_generated_context();
        } catch (...) {
          j->panicked = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) fail("the generated context panicked during creation");
  return *job.result;
}

}  // namespace

[[noreturn]] void run() {
  Context ctx = build_context_on_thread();

  shell::GtkShell shell;
  // One app per user data folder: a second launch hands over to the running
  // one, whose window comes to the front, and ends here. Two apps on one
  // data folder would overwrite each other's sidecars, workspaces and keys.
  // A data folder the app cannot use is named, with the reason, on standard
  // error and in a dialog, which starts the app once the folder is put right.
  auto folder_problem = [&shell]() -> std::optional<std::string> {
    auto usable = check_data_folder(shell.app_data_dir());
    return usable ? std::nullopt : std::optional<std::string>(usable.error());
  };
  if (auto problem = folder_problem()) {
    std::fprintf(stderr, "error while running the application: %s\n", problem->c_str());
    std::fflush(stderr);
    if (!shell.wait_for_start(*problem, folder_problem)) std::_Exit(101);
  }
  auto claim = InstanceClaim::claim(shell.app_data_dir());
  if (!claim) {
    std::fprintf(stderr, "error while running the application: %s\n", claim.error().c_str());
    std::fflush(stderr);
    shell.wait_for_start(claim.error(), nullptr);
    std::_Exit(101);
  }
  if (claim->role() == InstanceClaim::Role::Handed) std::exit(0);

  // The router starts the worker pool's threads; a failure to start them is
  // one line and the usual status, like every other start-up failure.
  std::optional<Router> router;
  try {
    router.emplace(shell);
  } catch (const std::exception& e) {
    fail(std::string("unable to start the worker pool: ") + e.what());
  }

  if (!shell.init()) fail("error while running the application: cannot open the display");
  if (auto r = shell.create_main_window(*ctx.assets, *router); !r) fail("Failed to setup app: " + r.error());
  if (auto r = install_app_menu(shell); !r) fail("Failed to setup app: error encountered during setup hook: " + r.error());

  // The window is brought forward on the main thread; a launch that comes
  // while this app quits waits for it to end and starts afresh.
  claim->serve([&shell] {
    auto shown = std::make_shared<std::promise<bool>>();
    auto answer = shown->get_future();
    shell.post_to_main([&shell, shown] { shown->set_value(shell.present_main_window()); });
    return answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready && answer.get();
  });

  shell.run_loop();
  // A launch from here on waits for the lock rather than being answered.
  claim->stop_answering();
  // Saves the page sent before the window closed are written to the end.
  if (const std::size_t left = router->finish_store_work(kStoreWorkAtQuit); left != 0) {
    std::fprintf(stderr, "quitting without waiting longer for %zu sidecar or clip command%s still unfinished after %lld s\n",
                 left, left == 1 ? "" : "s", static_cast<long long>(kStoreWorkAtQuit.count() / 1000));
    std::fflush(stderr);
  }
  // A model download or a Docling script still running is cut short rather
  // than outliving the window.
  layout::request_stop();
  // The local model server the host started would otherwise keep its port.
  router->quit();
  // Only now may a new launch start: what this app started has stopped, so
  // the new one never finds this one's model server about to go away.
  claim->release();
  std::exit(0);
}

}  // namespace quorvel

int main() { quorvel::run(); }
