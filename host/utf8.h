// UTF-8 checks for texts that come from the file system.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart.
std::string utf8_lossy(std::string_view text);

}  // namespace quorvel
