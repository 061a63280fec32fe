// The host command that hands a document's bytes to the page. It serves every
// document kind (PDF, Markdown, Word, text) and the JSON files the page imports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/result.h"

namespace quorvel {

// The largest document `read_pdf` reads; a bigger file gets an error instead of
// filling the memory of the host (and of the page, which receives the bytes).
inline constexpr std::uint64_t kMaxDocumentBytes = 1ull << 30;  // 1 GiB

// The whole content of the file at `path`. Failures answer the system's read
// error ("No such file or directory", "Permission denied", "Is a directory");
// a file over kMaxDocumentBytes answers "file is larger than 1 GiB".
Result<std::vector<std::uint8_t>> read_pdf(const std::string& path);

}  // namespace quorvel
