/*
 * Reads a whole document, capped at kMaxDocumentBytes, after refusing any path that contains a
 * NUL.
 */
#include "viewer/read_pdf.h"

#include "host/file_read.h"
#include "host/fsutil.h"

namespace quorvel {

Result<std::vector<std::uint8_t>> read_pdf(const std::string& path) {
  if (contains_nul(path)) return err(kNulInPathText);
  return read_file_whole(path, kMaxDocumentBytes);
}

}  // namespace quorvel
