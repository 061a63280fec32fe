/*
 * Checks and repairs UTF-8 one sequence at a time. sequence_length classifies the sequence at a
 * position. is_valid_utf8 stops at the first ill-formed sequence, and utf8_lossy copies each
 * well-formed sequence and puts one U+FFFD in place of each ill-formed stretch.
 */
#include "utf8.h"

#include <cstddef>

namespace quorvel {
namespace {

// Length of the well-formed sequence starting at text[i], or 0 when ill-formed;
// `consumed` is set to how many bytes the ill-formed prefix spans (at least 1).
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  consumed = 1;
  if (lead < 0x80) return 1;

  std::size_t need = 0;
  // Only the second byte's range changes with the lead byte: E0 needs A0..BF, which rules out
  // overlong forms; ED stops at 9F, which rules out surrogates; F0 starts at 90 and F4 stops at
  // 8F, which keeps the value below U+110000.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }

  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char b = byte(i + k);
    const bool ok = (k == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    // consumed grows with each continuation byte that passed. E2 82 followed by 41 gives consumed
    // 2, so the 41 is read again as its own sequence.
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    const std::size_t n = sequence_length(text, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    const std::size_t n = sequence_length(text, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace quorvel
