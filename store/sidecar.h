// A document's sidecar file ("<document path>.annot.json"): the two commands
// that move it between disk and page.
#pragma once

#include <string>

#include "host/result.h"
#include "store/records.h"

namespace quorvel {

// The sidecar's path: the document's path as given with ".annot.json" appended.
std::string sidecar_path(const std::string& pdf_path);

// Reads the sidecar of `pdf_path`, in the current form (an object) or the
// legacy form (a list of snippets), brought to the current shape: legacy
// `group` members moved into `groups`, and every group id the snippets use
// present in the group list. No sidecar: the empty file. Any other failure to
// reach or read the file, or content that is not a sidecar: the error text.
Result<AnnotFile> read_annot(const std::string& pdf_path);

// Replaces the sidecar with `payload`, in the indented layout, whole or not at
// all. A symbolic link at the sidecar's path is written through.
Result<void> write_annot(const std::string& pdf_path, const AnnotFile& payload);

// The records of a sidecar's text, in the current form (an object) or the
// legacy form (a list of snippets), not yet brought to the current shape. When
// neither reads, the legacy reading's error stands: a current-form file with a
// fault inside reports that a list was expected.
Result<AnnotFile> annot_file_from_text(const std::string& text);

// The in-memory migration `read_annot` applies; exposed for its tests.
void bring_to_current_shape(AnnotFile& f);

}  // namespace quorvel
