#include "viewer/read_pdf.h"

#include "host/file_read.h"

namespace quorvel {

Result<std::vector<std::uint8_t>> read_pdf(const std::string& path) {
  return read_file_whole(path, kMaxDocumentBytes);
}

}  // namespace quorvel
