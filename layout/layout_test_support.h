// Helpers for the layout engine's tests: models made at test time by the
// fixture script with the onnx Python package (Debian's python3-onnx).
// Only test files include this header.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// The interpreter that has the onnx package: QUORVEL_TEST_PYTHON, else the
// system's own (a user's python3 on PATH may lack it).
inline std::string model_python() {
  const char* p = std::getenv("QUORVEL_TEST_PYTHON");
  return p != nullptr && *p != '\0' ? p : "/usr/bin/python3";
}

inline std::filesystem::path model_script() {
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / "make_model.py";
}

// Writes the model that `spec` (JSON, see make_model.py) describes to `out`.
inline void make_model(const std::string& spec, const std::filesystem::path& out) {
  const std::string python = model_python();
  const std::string script = model_script().string();
  const std::string target = out.string();
  gchar* argv[] = {const_cast<gchar*>(python.c_str()), const_cast<gchar*>(script.c_str()),
                   const_cast<gchar*>(spec.c_str()), const_cast<gchar*>(target.c_str()), nullptr};
  gchar* err_text = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                                    &err_text, &status, &error);
  std::string why = err_text != nullptr ? err_text : "";
  g_free(err_text);
  if (!ran) {
    why = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot run " + python + ": " + why);
  }
  if (!g_spawn_check_wait_status(status, nullptr)) throw std::runtime_error("make_model.py failed: " + why);
}

}  // namespace quorvel::testing
