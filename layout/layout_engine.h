// The layout engine: finds figures, tables and formulas on a page image with
// the RT-DETR layout model, downloaded on first use and kept in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"
#include "layout/model_download.h"
#include "layout/ort_runtime.h"
#include "layout/page_image.h"

namespace quorvel::layout {

inline constexpr const char* kModelFileName = "kreuzberg-rtdetr.onnx";
// The partial file's name of earlier versions, shared by every process; each
// download now has a name of its own (partial_file_name).
inline constexpr const char* kPartialFileName = "kreuzberg-rtdetr.onnx.partial";
inline constexpr float kMinConfidence = 0.25f;
inline constexpr float kNmsIou = 0.55f;

struct DetectionBox {
  std::string kind;          // "figure", "table" or "formula"
  std::uint32_t class_id = 0;
  std::string class_label;
  float confidence = 0;
  float left = 0;            // fractions of the page image
  float top = 0;
  float width = 0;
  float height = 0;
};

// The compact JSON array the page receives, members in table order and each
// float printed as the shortest text that reads back as the same 32-bit value.
std::string detection_boxes_to_json(const std::vector<DetectionBox>& boxes);

// The model's outputs, as the runtime gave them.
struct RawDetections {
  ort::TensorData<std::int64_t> labels;
  ort::TensorData<float> boxes;
  ort::TensorData<float> scores;
};

// Kept detections in the model's order, mapped back onto the page. Outputs of
// another rank, or with fewer labels or scores than boxes, are an error text;
// detections with a non-finite score or box are skipped.
Result<std::vector<DetectionBox>> parse_detections(const RawDetections& raw, float width, float height, float pad_x,
                                                   float pad_y, float scale);

// Most confident first; a box loses to a kept one of its class that overlaps
// it by more than 0.55 intersection over union.
std::vector<DetectionBox> nms(std::vector<DetectionBox> boxes);

// "kreuzberg-rtdetr.onnx.<pid>.<suffix>.partial": a download's own file.
std::string partial_file_name(long pid, const std::string& suffix);

// Removes, in `models`, partial files of processes that have ended, this
// process's own, and the shared name of earlier versions.
void remove_stale_partials(const std::filesystem::path& models, long own_pid);

// Why the file cannot be an ONNX model ("is not an ONNX model", ...), from a
// walk over its top-level fields (it must have a graph); nothing when it can.
std::optional<std::string> onnx_model_problem(const std::filesystem::path& file);

// The per-user data folder: $XDG_DATA_HOME when absolute, else
// <home>/.local/share; none without a home.
std::optional<std::filesystem::path> platform_data_dir(const char* xdg_data_home, const std::filesystem::path& home);

struct EngineOptions {
  std::optional<std::filesystem::path> data_dir;  // the model lies in <data_dir>/Quorvel/models
  std::string hub = std::string(kDefaultModelHub);
  DownloadLimits limits;
  ort::SessionSettings session;
};

// The options of the application's engine, from this process's environment.
EngineOptions default_engine_options();

class LayoutEngine {
 public:
  explicit LayoutEngine(EngineOptions options);

  // Locks, loads the model if needed (downloading it first), decodes and
  // letterboxes the page outside the lock, then runs the model and parses its
  // detections under it.
  Result<std::vector<DetectionBox>> detect(const std::vector<std::uint8_t>& image);

  bool has_session();

  // For tests: what runs while the lock is held, so a failure there can be
  // shown to poison it.
  void set_locked_hook_for_test(void (*hook)()) { locked_hook_ = hook; }

 private:
  Result<void> ensure_session();
  Result<std::vector<DetectionBox>> run_locked(const ModelInput& input);
  template <class F>
  auto with_lock(F&& body) -> decltype(body());

  EngineOptions options_;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::unique_ptr<ort::InferenceSession> session_;
  void (*locked_hook_)() = nullptr;
};

// The application's engine, made on first use.
LayoutEngine& application_layout_engine();

// The command: strict standard base64, then the engine. Result: the JSON text.
Result<std::string> detect_page_layout(LayoutEngine& engine, const std::string& image_base64);

}  // namespace quorvel::layout
