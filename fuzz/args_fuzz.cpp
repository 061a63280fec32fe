// Fuzzes the reading of command arguments: the first byte picks a reader, the
// rest is the request body. Every reader answers a value or an ArgumentError
// with a text; nothing else may escape, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/command_args.h"
#include "host/fsutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  quorvel::CommandArgs args("fuzzed_command", body);
  // Keys of the real commands; members under other keys are ignored.
  static const char* const keys[] = {"path", "pdfPath", "payload", "groups", "bytes", "paths", "imagePath", "python"};
  const char* key = keys[(pick >> 3) % (sizeof keys / sizeof keys[0])];
  try {
    switch (pick % 8) {
      case 0: (void)args.text(key); break;
      case 1: (void)args.optional_text(key); break;
      case 2: (void)args.texts(key); break;
      case 3: {
        const std::string p = args.path(key);
        if (quorvel::contains_nul(p)) __builtin_trap();
        break;
      }
      case 4: {
        for (const std::string& p : args.paths(key)) {
          if (quorvel::contains_nul(p)) __builtin_trap();
        }
        break;
      }
      case 5: (void)args.bytes(key); break;
      case 6: (void)args.annot_file(key); break;
      case 7: (void)args.group_list(key); break;
    }
  } catch (const quorvel::ArgumentError& e) {
    if (e.text.empty()) __builtin_trap();
  }
  return 0;
}
