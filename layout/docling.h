// The bridge to the external Docling script: finds scripts/docling_detect.py
// near the working folder and runs it on one PDF with a Python interpreter.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "host/result.h"

namespace quorvel::layout {

inline constexpr const char* kDoclingScript = "scripts/docling_detect.py";

struct DoclingOptions {
  // Where to look for the script and run it; empty: the process's working folder.
  std::filesystem::path working_dir;
  // How long the script may run before its process group gets TERM, and KILL
  // `kill_grace` later.
  std::chrono::milliseconds deadline = std::chrono::seconds(600);
  std::chrono::milliseconds kill_grace = std::chrono::seconds(5);
  // The most the script may write on either of its outputs.
  std::size_t max_output = std::size_t{64} << 20;
};

// Runs [python, script, pdf_path] (never through a shell) with no standard
// input, collecting both outputs together. Success: the standard output as
// UTF-8 (ill-formed sequences replaced). A non-zero exit answers the trimmed
// standard error.
Result<std::string> run_docling_layout(const std::string& pdf_path, const std::optional<std::string>& python,
                                       const DoclingOptions& options = {});

}  // namespace quorvel::layout
