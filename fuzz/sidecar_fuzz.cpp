// Fuzzes the sidecar reader: any text either reads or answers an error text,
// and whatever reads writes out to a text that reads back to the same records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto file = quorvel::annot_file_from_text(text);
  if (!file) {
    if (file.error().empty()) __builtin_trap();
    return 0;
  }
  quorvel::bring_to_current_shape(*file);
  for (const bool indented : {true, false}) {
    const std::string written = quorvel::annot_file_to_text(*file, indented);
    auto again = quorvel::annot_file_from_text(written);
    if (!again) __builtin_trap();
    if (quorvel::annot_file_to_text(*again, indented) != written) __builtin_trap();
  }
  return 0;
}
