// Child processes started by the host: spawned in a process group of their
// own, with standard output and error on pipes and standard input on
// /dev/null. Display-free, so the core's tests run real children.
//
// A child never outlives the host: each runs under a keeper, a small program
// of its own (so it holds no copy of the host's memory) that is the child's
// parent and the reaper of whatever the child leaves behind, even in a
// session of its own. When the host ends, however it ends, the keeper stops
// the child's group and all it inherited (TERM, then KILL 2 s later); once
// the child has ended it ends the rest, and then ends as the child did. The
// host reaps the keeper in the child's place (wait_child). Every child is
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
// The caller reaps the child with wait_child and then calls child_reaped(pid).
Result<SpawnedChild> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env);

// The keeper program's name, beside the host's executable.
inline constexpr const char* kKeeperProgram = "quorvel_keeper";

// The process the host reaps for the child `pid`: its keeper, which ends with
// the child's own exit status once the child and all it left have ended.
pid_t keeper_of(pid_t pid);
// waitpid for the child `pid` (through its keeper): answers `pid` once it
// has ended, 0 or -1 as waitpid does.
pid_t wait_child(pid_t pid, int* status, int options);
// A process descriptor that becomes readable when wait_child would answer.
int child_pidfd(pid_t pid);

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
