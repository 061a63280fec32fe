/*
 * Turns a page image into figure, table and formula boxes with an ONNX layout model run through
 * the ort wrapper. detect checks the page size first. Then, under the engine's mutex, it makes
 * sure a session exists: the model is downloaded into <data_dir>/Quorvel/models under a
 * per-process partial name, checked to be a protobuf with a graph, and renamed into place. The
 * page is letterboxed outside the lock into a thread-local tensor. The model then runs under the
 * lock, parse_detections maps its raw outputs back to page fractions, and nms drops overlapping
 * boxes of the same class. An exception inside the lock poisons the engine, and every later locked
 * call fails.
 */
#include "layout/layout_engine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "assistant/secrets.h"
#include "host/paths.h"

namespace quorvel::layout {
namespace {

namespace fs = std::filesystem;

// Indexed by the model's class id; only ids 2, 6 and 8 pass kind_of, and those name Formula,
// Picture and Table.
constexpr std::array<const char*, 17> kClassLabels = {
    "Caption", "Footnote",      "Formula", "ListItem", "PageFooter",       "PageHeader",         "Picture",
    "SectionHeader", "Table",   "Text",    "Title",    "DocumentIndex",    "Code",               "CheckboxSelected",
    "CheckboxUnselected", "Form", "KeyValueRegion"};

// Any other class id gives null and its detection is dropped, which also keeps class_id below 17
// when it indexes kClassLabels.
const char* kind_of(std::uint32_t class_id) {
  switch (class_id) {
    case 2: return "formula";
    case 6: return "figure";
    case 8: return "table";
    default: return nullptr;
  }
}

void append_float(std::string& out, float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// The count of a [1, N] or [N] output, or nothing for another shape.
std::optional<std::size_t> row_count(const std::vector<std::int64_t>& shape) {
  // Examples: [300] and [1, 300] give 300; [2, 300] and [1, 300, 1] give nothing.
  if (shape.size() == 1 && shape[0] >= 0) return static_cast<std::size_t>(shape[0]);
  if (shape.size() == 2 && shape[0] == 1 && shape[1] >= 0) return static_cast<std::size_t>(shape[1]);
  return std::nullopt;
}

std::optional<std::size_t> box_count(const std::vector<std::int64_t>& shape) {
  // [300, 4] and [1, 300, 4] both give 300; a last size other than 4, or any other rank, gives
  // nothing.
  if (shape.size() == 2 && shape[1] == 4 && shape[0] >= 0) return static_cast<std::size_t>(shape[0]);
  if (shape.size() == 3 && shape[0] == 1 && shape[2] == 4 && shape[1] >= 0) return static_cast<std::size_t>(shape[1]);
  return std::nullopt;
}

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// In double precision, so boxes whose overlap is exactly at the threshold
// compare as exactly at it.
double iou(const DetectionBox& a, const DetectionBox& b) {
  // Overlap width, zero when the boxes do not meet. Example: two level boxes 0.1 wide and tall, at
  // left 0 and 0.05, overlap 0.05 by 0.1 = 0.005 over a union of 0.015, an IoU of about 0.33.
  const double iw = std::max(0.0, std::min<double>(a.left + a.width, b.left + b.width) - std::max<double>(a.left, b.left));
  const double ih = std::max(0.0, std::min<double>(a.top + a.height, b.top + b.height) - std::max<double>(a.top, b.top));
  const double inter = iw * ih;
  const double uni = double(a.width) * a.height + double(b.width) * b.height - inter;
  // Two zero-area boxes give a union of zero; they count as not overlapping, and nothing is
  // divided by zero.
  return uni > 0 ? inter / uni : 0.0;
}

std::string random_suffix() {
  std::random_device rd;
  char buf[17];
  // Two values of 8 hex digits each fill 16 characters, plus the terminator makes 17.
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

// One varint at `in`'s position; nothing past the end or over 10 bytes.
std::optional<std::uint64_t> read_varint(std::istream& in) {
  std::uint64_t v = 0;
  // Seven bits per byte, lowest group first, while the top bit is set; shifts 0, 7, ..., 63 allow
  // ten bytes. Example: bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300.
  for (int shift = 0; shift < 70; shift += 7) {
    const int c = in.get();
    if (c == EOF) return std::nullopt;
    v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string partial_file_name(long pid, const std::string& suffix) {
  // Example: pid 4242 and suffix 0a1b2c3d4e5f6071 give
  // kreuzberg-rtdetr.onnx.4242.0a1b2c3d4e5f6071.partial.
  return std::string(kModelFileName) + "." + std::to_string(pid) + "." + suffix + ".partial";
}

void remove_stale_partials(const fs::path& models, long own_pid) {
  std::error_code ec;
  const std::string prefix = std::string(kModelFileName) + ".";
  // The error_code overloads keep this from throwing: a folder that cannot be listed yields no
  // entries, and a file that cannot be removed simply stays.
  for (const auto& entry : fs::directory_iterator(models, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == kPartialFileName) {  // the one shared name of earlier versions
      fs::remove(entry.path(), ec);
      continue;
    }
    if (!name.starts_with(prefix) || !name.ends_with(".partial")) continue;
    const std::string rest = name.substr(prefix.size());
    char* end = nullptr;
    // Parses the pid between the prefix and the next dot. Names with no digits there, no dot after
    // them, or a pid of zero or less are kept untouched.
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '.' || pid <= 0) continue;
    // Another live process may be downloading into its own; this process
    // downloads one at a time, so one of its own is left over.
    if (pid != own_pid && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    fs::remove(entry.path(), ec);
  }
}

std::optional<std::string> onnx_model_problem(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot be read";
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return "cannot be read";
  bool graph = false;
  std::uint64_t at = 0;
  // Walks the top-level fields in protobuf wire format, seeking to each field's start. Each field
  // begins with a varint tag: its low three bits are the wire type and the rest is the field
  // number, which may not be 0.
  while (at < size) {
    in.seekg(static_cast<std::streamoff>(at));
    const auto tag = read_varint(in);
    if (!tag || (*tag >> 3) == 0) return "is not an ONNX model";
    std::uint64_t next = static_cast<std::uint64_t>(in.tellg());
    // Only wire types 0 (varint), 1 (8 bytes), 5 (4 bytes) and 2 (length-prefixed) are accepted;
    // groups and unknown types end the walk as not a model.
    switch (*tag & 7) {
      case 0:
        if (!read_varint(in)) return "is not an ONNX model";
        next = static_cast<std::uint64_t>(in.tellg());
        break;
      case 1: next += 8; break;
      case 5: next += 4; break;
      case 2: {
        const auto len = read_varint(in);
        if (!len) return "is not an ONNX model";
        next = static_cast<std::uint64_t>(in.tellg());
        // Compares the length with what is left of the file instead of adding it first, so a huge
        // length cannot overflow next.
        if (*len > size - std::min(size, next)) return "is not an ONNX model";
        next += *len;
        // Field 7 is the model's graph, and one length-delimited field 7 at top level is enough.
        // Example: tag byte 0x3A is field 7, wire type 2.
        if ((*tag >> 3) == 7) graph = true;
        break;
      }
      default: return "is not an ONNX model";
    }
    // A fixed-size field that runs past the end is rejected here; an empty file skips the loop and
    // fails on the missing graph.
    if (next > size) return "is not an ONNX model";
    at = next;
  }
  if (!graph) return "is not an ONNX model (it has no graph)";
  return std::nullopt;
}

std::string detection_boxes_to_json(const std::vector<DetectionBox>& boxes) {
  std::string out = "[";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const DetectionBox& b = boxes[i];
    if (i) out += ',';
    // dump writes each string as a quoted, escaped JSON string.
    out += "{\"kind\":" + nlohmann::json(b.kind).dump();
    out += ",\"class_id\":" + std::to_string(b.class_id);
    out += ",\"class_label\":" + nlohmann::json(b.class_label).dump();
    out += ",\"confidence\":";
    append_float(out, b.confidence);
    out += ",\"left\":";
    append_float(out, b.left);
    out += ",\"top\":";
    append_float(out, b.top);
    out += ",\"width\":";
    append_float(out, b.width);
    out += ",\"height\":";
    append_float(out, b.height);
    out += '}';
  }
  return out + "]";
}

Result<std::vector<DetectionBox>> parse_detections(const RawDetections& raw, float width, float height, float pad_x,
                                                   float pad_y, float scale) {
  const auto n = box_count(raw.boxes.shape);
  const auto nl = row_count(raw.labels.shape);
  const auto ns = row_count(raw.scores.shape);
  // Labels and scores are read at each box's index, so both need at least as many rows as there
  // are boxes, and the flat box data needs 4 values per box.
  if (!n || !nl || !ns || *nl < *n || *ns < *n || raw.boxes.values.size() < *n * 4) {
    return err("unexpected output shapes: labels " + shape_text(raw.labels.shape) + ", boxes " +
               shape_text(raw.boxes.shape) + ", scores " + shape_text(raw.scores.shape));
  }
  std::vector<DetectionBox> out;
  // A margin of 1.5% of the page widens every box on each side; on an 800-pixel-wide page that is
  // 12 pixels.
  const float mx = 0.015f * width;
  const float my = 0.015f * height;
  for (std::size_t i = 0; i < *n; ++i) {
    const float score = raw.scores.values[i];
    if (!std::isfinite(score) || score < kMinConfidence) continue;
    const auto class_id = static_cast<std::uint32_t>(raw.labels.values[i]);
    const char* kind = kind_of(class_id);
    if (kind == nullptr) continue;
    const float* box = &raw.boxes.values[i * 4];
    if (!std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) || !std::isfinite(box[3])) continue;
    // Undoes the letterbox, then widens the box and clamps it to the page. Example: width 800,
    // pad_x 0, scale 0.8 and box[0] 80 give 80 / 0.8 - 12 = 88, so left is 88 / 800 = 0.11.
    const float x1 = clampf((box[0] - pad_x) / scale - mx, 0, width);
    const float y1 = clampf((box[1] - pad_y) / scale - my, 0, height);
    const float x2 = clampf((box[2] - pad_x) / scale + mx, 0, width);
    const float y2 = clampf((box[3] - pad_y) / scale + my, 0, height);
    // A box lying wholly off one side clamps to a single edge and has no size, so it is dropped.
    if (x2 - x1 == 0 || y2 - y1 == 0) continue;
    DetectionBox d;
    d.kind = kind;
    d.class_id = class_id;
    d.class_label = kClassLabels[class_id];
    d.confidence = score;
    // min and abs keep the box well formed even when the model gave its corners in the other
    // order.
    d.left = std::min(x1, x2) / width;
    d.top = std::min(y1, y2) / height;
    d.width = std::abs(x2 - x1) / width;
    d.height = std::abs(y2 - y1) / height;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<DetectionBox> nms(std::vector<DetectionBox> boxes) {
  // stable_sort keeps the model's order among equal confidences, so the result is deterministic.
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const DetectionBox& a, const DetectionBox& b) { return a.confidence > b.confidence; });
  std::vector<DetectionBox> kept;
  for (DetectionBox& b : boxes) {
    const bool suppressed = std::any_of(kept.begin(), kept.end(), [&](const DetectionBox& k) {
      // Only boxes of the same class suppress each other, and only above the threshold: an IoU of
      // exactly 0.55 keeps both boxes.
      return k.class_id == b.class_id && iou(b, k) > kNmsIou;
    });
    if (!suppressed) kept.push_back(std::move(b));
  }
  return kept;
}

std::optional<fs::path> platform_data_dir(const char* xdg_data_home, const fs::path& home) {
  // A relative or empty XDG_DATA_HOME is ignored; "data", for example, falls through to
  // <home>/.local/share.
  if (xdg_data_home != nullptr && *xdg_data_home != '\0' && fs::path(xdg_data_home).is_absolute()) {
    return fs::path(xdg_data_home);
  }
  if (home.empty() || !home.is_absolute()) return std::nullopt;
  return home / ".local" / "share";
}

EngineOptions default_engine_options() {
  EngineOptions o;
  o.data_dir = platform_data_dir(std::getenv("XDG_DATA_HOME"), user_home());
  o.hub = model_hub();
  o.limits.allow_http = o.hub.rfind("http://", 0) == 0;
  return o;
}

LayoutEngine::LayoutEngine(EngineOptions options) : options_(std::move(options)) {}

template <class F>
auto LayoutEngine::with_lock(F&& body) -> decltype(body()) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once poisoned, every call through with_lock returns this error without running its body.
  if (poisoned_) return err("poisoned lock: another task failed inside");
  try {
    if (locked_hook_ != nullptr) locked_hook_();
    return body();
  } catch (...) {
    // lock_guard still releases the mutex as the exception leaves; the flag records that the
    // engine's state may be half-changed.
    poisoned_ = true;
    throw;
  }
}

bool LayoutEngine::has_session() {
  // Reads session_ under the mutex but does not check the poison flag.
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ != nullptr;
}

Result<void> LayoutEngine::ensure_session() {
  if (!options_.data_dir) return err("no platform data dir");
  const fs::path models = *options_.data_dir / "Quorvel" / "models";
  std::error_code ec;
  fs::create_directories(models, ec);
  if (ec) return err(ec.message());
  const fs::path model = models / kModelFileName;
  // Runs before every load, so files left by ended processes and by this one do not pile up.
  remove_stale_partials(models, ::getpid());

  const auto size = fs::file_size(model, ec);
  // A missing model (file_size fails) or one no larger than limits.min_bytes is fetched again.
  if (ec || size <= options_.limits.min_bytes) {
    // Downloaded under a name of this process's own, checked, then renamed:
    // from then on it is the model, whether or not it loads.
    const fs::path partial = models / partial_file_name(::getpid(), random_suffix());
    const std::string url = options_.hub + std::string(kModelHubPath);
    if (auto r = download_to_file(url, partial, options_.limits); !r) return r;
    if (auto problem = onnx_model_problem(partial)) {
      fs::remove(partial, ec);
      return err("session load failed: the downloaded file " + *problem);
    }
    // Both names are in the same folder, so rename puts the checked file under the model's name in
    // one step.
    fs::rename(partial, model, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return err(ec.message());
    }
  } else if (auto problem = onnx_model_problem(model)) {
    fs::remove(model, ec);  // not a model at all: fetched again next time
    return err("session load failed: " + model.string() + " " + *problem + "; it is fetched again next time");
  }
  // A model that does not load (no runtime library, a runtime that refuses
  // it) stays where it is: the next detection loads it again, it does not
  // fetch it again.
  auto session = ort::InferenceSession::load(model, options_.session);
  if (!session) return err(session.error() + " (the model stays at " + model.string() + ")");
  session_ = std::move(*session);
  return {};
}

Result<std::vector<DetectionBox>> LayoutEngine::run_locked(const ModelInput& input) {
  if (session_ == nullptr) return err("session not initialized");
  const ort::InferenceSession& s = *session_;
  // The second input is a 1x2 int64 tensor holding kModelSide twice.
  std::int64_t target[2] = {kModelSide, kModelSide};
  auto image = s.make_tensor({ort::kElementFloat, const_cast<float*>(input.tensor.data()),
                              input.tensor.size() * sizeof(float), {1, 3, kModelSide, kModelSide}});
  if (!image) return err(image.error());
  auto size = s.make_tensor({ort::kElementInt64, target, sizeof target, {1, 2}});
  if (!size) return err(size.error());
  // Outputs are read by position: labels, then boxes, then scores.
  auto outputs = s.run({image->get(), size->get()});
  if (!outputs) return err("inference failed: " + outputs.error());
  if (outputs->size() < 3) return err("expected 3 outputs, got " + std::to_string(outputs->size()));
  const ort::Runtime& rt = s.runtime();
  RawDetections raw;
  auto labels = ort::extract_int64(rt, (*outputs)[0].get());
  if (!labels) return err("labels extract failed: " + labels.error());
  auto boxes = ort::extract_float(rt, (*outputs)[1].get());
  if (!boxes) return err("boxes extract failed: " + boxes.error());
  auto scores = ort::extract_float(rt, (*outputs)[2].get());
  if (!scores) return err("scores extract failed: " + scores.error());
  raw.labels = std::move(*labels);
  raw.boxes = std::move(*boxes);
  raw.scores = std::move(*scores);
  const Letterbox& b = input.box;
  // The letterbox's size, padding and scale map the model's coordinates back onto the page.
  auto parsed = parse_detections(raw, static_cast<float>(b.width), static_cast<float>(b.height),
                                 static_cast<float>(b.pad_x), static_cast<float>(b.pad_y), b.scale);
  if (!parsed) return err(parsed.error());
  return nms(std::move(*parsed));
}

Result<std::vector<DetectionBox>> LayoutEngine::detect(const std::vector<std::uint8_t>& image) {
  // An oversized page is refused from its header alone, before the model.
  if (auto problem = page_size_problem(image)) return err(*problem);
  // Only session setup runs under this first lock. The page is prepared after the lock is
  // released, so other threads are not held up, and the lock is taken again just for the model
  // run.
  auto ready = with_lock([&]() -> Result<void> { return session_ ? Result<void>() : ensure_session(); });
  if (!ready) return err(ready.error());
  // The layout thread reuses one tensor's memory from call to call.
  thread_local ModelInput input;
  if (auto r = prepare_page(image, input); !r) return err(r.error());
  return with_lock([&]() { return run_locked(input); });
}

// Never destroyed: the process may exit while the layout thread still runs.
LayoutEngine& application_layout_engine() {
  static LayoutEngine* engine = new LayoutEngine(default_engine_options());
  return *engine;
}

Result<std::string> detect_page_layout(LayoutEngine& engine, const std::string& image_base64) {
  // Anything that is not strict standard base64 fails here, before the engine is touched.
  auto bytes = secrets::decode_base64_strict(image_base64);
  if (!bytes) return err("base64 decode failed: " + bytes.error());
  auto boxes = engine.detect(*bytes);
  if (!boxes) return err(boxes.error());
  return detection_boxes_to_json(*boxes);
}

}  // namespace quorvel::layout
