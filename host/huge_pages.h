#pragma once
// Large buffers that are about to be filled: faulting them in one small page
// at a time costs several times the copy into them, so they are offered to
// the system's large pages (where it has them; nothing changes otherwise).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace quorvel {

inline void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::size_t kWorthIt = 2u << 20;  // one large page
  if (!data || size < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace quorvel
