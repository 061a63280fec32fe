// Child processes started by the host: spawned in a process group of their
// own, with standard output and error on pipes and standard input on
// /dev/null. Display-free, so the core's tests run real children.
//
// A child never outlives the host: a small keeper process in its group
// stops the group (TERM, then KILL 2 s later) when the host ends, however it
// ends, and ends whatever the child left behind in the group once the child
// itself has ended. Every child is
// tracked until its owner has reaped it, so quitting can stop them all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"

namespace quorvel {

struct SpawnedChild {
  pid_t pid = -1;      // also the id of its process group
  int stdout_fd = -1;  // read ends, close-on-exec, owned by the caller
  int stderr_fd = -1;
};

// The environment of this process with `overrides` set on top.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides);

// Starts `program` with `args` (argv[0] is the program's path) and the
// environment `env` ("NAME=value" texts). The error is the system's text.
// The caller reaps the child and then calls child_reaped(pid).
Result<SpawnedChild> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env);

// The owner of a child reaped it: it is no longer stopped at quit.
void child_reaped(pid_t pid);

// Sends TERM to the process group of every child not yet reaped, waits up to
// `grace` for their owners to reap them, then sends KILL to the rest and
// waits up to `kill_wait` more.
void stop_all_children(std::chrono::milliseconds grace,
                       std::chrono::milliseconds kill_wait = std::chrono::milliseconds(1000));

// The children spawned and not yet reaped.
std::vector<pid_t> children_not_reaped();

// `name` as an executable: itself when it holds a '/', else the first
// executable file of that name in an absolute folder of PATH (relative
// entries, which would name the working folder, are skipped). Nothing when
// none is found.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// The executable `relative` beside this process's own executable; an error
// when the own executable cannot be found.
Result<std::filesystem::path> beside_own_executable(const std::filesystem::path& relative);

}  // namespace quorvel
