// Placeholder until the command table lands: every name is unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace quorvel {

struct Answer {
  enum class Kind { Json, Bytes, Error } kind;
  std::string text;
  std::vector<std::uint8_t> bytes;
};

struct Call {
  std::string name;
  std::string body;
};

class Router {
 public:
  explicit Router(Platform& platform) : platform_(platform) {}
  bool dispatch_command(Call call, std::function<void(Answer)> reply);

 private:
  Platform& platform_;
};

std::string command_not_found_text(std::string_view name);

}  // namespace quorvel
