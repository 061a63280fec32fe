#include "sidecar.h"

namespace quorvel {

std::string sidecar_path(const std::string& pdf_path) { return pdf_path + ".annot.json"; }
Result<AnnotFile> read_annot(const std::string&) { return err("not yet available"); }
Result<void> write_annot(const std::string&, const AnnotFile&) { return err("not yet available"); }
void bring_to_current_shape(AnnotFile&) {}

}  // namespace quorvel
