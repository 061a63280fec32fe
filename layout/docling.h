// The bridge to the external Docling script: finds scripts/docling_detect.py
// where the application is installed and runs it on one PDF with a Python
// interpreter.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace quorvel::layout {

inline constexpr const char* kDoclingScript = "scripts/docling_detect.py";

// Where the application keeps the script, in the order they are tried:
// beside the executable, then in the installation's data folder
// (<prefix>/share/quorvel beside <prefix>/bin).
std::vector<std::filesystem::path> docling_script_places();
// Puts the places somewhere else for this process (an empty list restores
// them): for tests that run the router as the app would.
void set_docling_script_places(std::vector<std::filesystem::path> places);

// Why the script at `script` may not be run, or nothing when it may: it must
// be a regular file owned by this user or root that only its owner can
// write, in folders that only this user or root can change (a folder others
// can write is accepted only with its sticky bit set).
std::optional<std::string> docling_script_refusal(const std::filesystem::path& script);

// Whether `name` is a Python interpreter's file name: "python", "python3",
// "python3.11" and so on.
bool is_python_name(std::string_view name);

// The program the interpreter setting names. Only a Python interpreter is
// run: an absolute path whose file name (and that of the file it finally
// leads to) is an interpreter's, or such a name looked up in the absolute
// folders of PATH. Anything else is refused with a text saying so.
Result<std::filesystem::path> docling_interpreter(const std::string& setting);

struct DoclingOptions {
  // The places to look for the script; empty: docling_script_places().
  std::vector<std::filesystem::path> script_places;
  // How long the script may run before its process group gets TERM, and KILL
  // `kill_grace` later.
  std::chrono::milliseconds deadline = std::chrono::seconds(600);
  std::chrono::milliseconds kill_grace = std::chrono::seconds(5);
  // The most the script may write on either of its outputs.
  std::size_t max_output = std::size_t{64} << 20;
};

// Runs [python, script, pdf_path] (never through a shell) in the host's
// working folder with no standard input, collecting both outputs together,
// until the interpreter ends; whatever it started in its process group ends
// with it. Success: the standard output as UTF-8 (ill-formed sequences
// replaced). A non-zero exit answers the trimmed standard error.
Result<std::string> run_docling_layout(const std::string& pdf_path, const std::optional<std::string>& python,
                                       const DoclingOptions& options = {});

}  // namespace quorvel::layout
