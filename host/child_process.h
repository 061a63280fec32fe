// Child processes started by the host: spawned in a process group of their
// own, with standard output and error on pipes and standard input on
// /dev/null. Display-free, so the core's tests run real children.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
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
Result<SpawnedChild> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env);

// The executable `relative` beside this process's own executable; an error
// when the own executable cannot be found.
Result<std::filesystem::path> beside_own_executable(const std::filesystem::path& relative);

}  // namespace quorvel
