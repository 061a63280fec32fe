/*
 * Loads the runtime library once per process, checks that its function table matches our declared
 * layout, and wraps it in sessions that run models and copy tensor outputs out. runtime() runs
 * load_runtime under call_once and keeps its Result, so every caller gets the same Runtime pointer
 * or the same error text. InferenceSession::load needs that Runtime, takes its shared Env, and
 * records the model's input and output names by position; make_tensor and run then use those names
 * and the stored CPU memory info. Every non-null Status from the table goes through take_error,
 * which reads and releases it.
 */
#include "layout/ort_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "host/paths.h"

namespace quorvel::ort {
namespace {

// "1.30.0" → 1 and 30; false when the text has no such form.
bool parse_version(const char* text, int& major, int& minor) {
  // A runtime that reports no version string is treated as unparsable, which load_runtime turns
  // into a version mismatch.
  if (text == nullptr) return false;
  char dot1 = 0;
  char dot2 = 0;
  int patch = 0;
  // For "1.30.0" sscanf fills all five fields and returns 5; "1.30" returns 3 and still passes;
  // "1" returns 1 and fails. The second separator and the patch number are read but never checked.
  return std::sscanf(text, "%d%c%d%c%d", &major, &dot1, &minor, &dot2, &patch) >= 3 && dot1 == '.';
}

Result<const Runtime*> load_runtime() {
  // Static so the pointer returned to callers stays valid for the whole process; runtime()
  // guarantees this function runs once.
  static Runtime rt;
  std::string tried;
  void* handle = nullptr;
  // The application's own copy: beside the executable, or in the
  // installation's library folder.
  for (const std::filesystem::path& own : own_file_places(own_executable_dir(), kLibraryName)) {
    std::error_code ec;
    // Missing candidates are skipped silently, so the error text lists only files that existed but
    // failed to load.
    if (!std::filesystem::exists(own, ec)) continue;
    handle = ::dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      rt.library = own.string();
      break;
    }
    // dlerror text from each failed candidate, joined by "; " in the order tried.
    tried += (tried.empty() ? "" : "; ") + std::string(::dlerror());
  }
  if (handle == nullptr) {
    // Fallback to the bare file name, letting the dynamic loader search its usual library path.
    handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      // With one failed local copy the text reads "ONNX Runtime not available: <local error>;
      // <system error>".
      return err("ONNX Runtime not available: " + (tried.empty() ? std::string() : tried + "; ") +
                 (why != nullptr ? why : kLibraryName));
    }
    rt.library = kLibraryName;
  }
  using GetApiBase = const ApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  if (get_base == nullptr) return err("ONNX Runtime not available: " + rt.library + " has no OrtGetApiBase");
  const ApiBase* base = get_base();
  if (base == nullptr || base->GetApi == nullptr || base->GetVersionString == nullptr) {
    return err("ONNX Runtime not available: " + rt.library + " gave no API base");
  }
  const char* version = base->GetVersionString();
  int major = 0;
  int minor = 0;
  // "1.30.0" passes (major 1, minor 30); "2.0.0" fails on major; "1.0.0" fails because minor 0 is
  // below kApiVersion 1.
  if (!parse_version(version, major, minor) || major != 1 || minor < static_cast<int>(kApiVersion)) {
    return err("ONNX Runtime version mismatch: " + std::string(version != nullptr ? version : "(none)") +
               " cannot serve API version " + std::to_string(kApiVersion));
  }
  rt.version = version;
  rt.api = base->GetApi(kApiVersion);
  if (rt.api == nullptr) {
    return err("ONNX Runtime version mismatch: " + rt.version + " refused API version " +
               std::to_string(kApiVersion));
  }
  // A status made and read back must carry our text and code; anything else
  // means the table is not laid out as we declared it.
  static constexpr const char* kProbe = "quorvel status probe";
  // The probe calls slots 0, 1, 2 and 93; if the table were shifted, these calls would land on
  // other functions and the comparison would fail.
  Status* probe = rt.api->CreateStatus(kFail, kProbe);
  const bool round_trip = probe != nullptr && rt.api->GetErrorCode(probe) == kFail &&
                          std::strcmp(rt.api->GetErrorMessage(probe), kProbe) == 0;
  if (probe != nullptr) rt.api->ReleaseStatus(probe);
  if (!round_trip) return err("ONNX Runtime version mismatch: " + rt.version + " failed the status check");

  // Logs at error level and writes the environment into rt.env; a failure keeps the text through
  // take_error.
  Status* s = rt.api->CreateEnv(kLogError, "quorvel", &rt.env);
  if (s != nullptr) return err("ONNX Runtime environment failed: " + take_error(rt, s));
  return &rt;
}

template <class T>
Result<TensorData<T>> extract(const Runtime& rt, Value* value, ElementType want, const char* want_name) {
  const Api& api = *rt.api;
  int is_tensor = 0;
  if (Status* s = api.IsTensor(value, &is_tensor)) return err(take_error(rt, s));
  if (!is_tensor) return err("the output is not a tensor");
  TensorTypeAndShapeInfo* info = nullptr;
  if (Status* s = api.GetTensorTypeAndShape(value, &info)) return err(take_error(rt, s));
  // Releases the shape info on every return below, including the early type and dimension errors.
  std::unique_ptr<TensorTypeAndShapeInfo, void (*)(TensorTypeAndShapeInfo*)> owned(info,
                                                                                    api.ReleaseTensorTypeAndShapeInfo);
  ElementType type = kElementUndefined;
  if (Status* s = api.GetTensorElementType(info, &type)) return err(take_error(rt, s));
  if (type != want) {
    return err("tensor element type " + std::to_string(static_cast<int>(type)) + " is not " + want_name);
  }
  std::size_t rank = 0;
  if (Status* s = api.GetDimensionsCount(info, &rank)) return err(take_error(rt, s));
  TensorData<T> out;
  out.shape.resize(rank);
  if (Status* s = api.GetDimensions(info, out.shape.data(), rank)) return err(take_error(rt, s));
  std::size_t count = 0;
  if (Status* s = api.GetTensorShapeElementCount(info, &count)) return err(take_error(rt, s));
  void* data = nullptr;
  // A tensor with zero elements returns its shape with an empty values vector and never fetches
  // the data pointer.
  if (count > 0) {
    if (Status* s = api.GetTensorMutableData(value, &data)) return err(take_error(rt, s));
    if (data == nullptr) return err("the tensor has no data");
    const T* first = static_cast<const T*>(data);
    // Copies the elements out, so the returned TensorData stays valid after the Value is released.
    out.values.assign(first, first + count);
  }
  return out;
}

}  // namespace

Result<const Runtime*> runtime() {
  static std::once_flag once;
  static std::optional<Result<const Runtime*>> outcome;
  // The first caller loads; concurrent callers wait, and all later callers read the same stored
  // outcome, success or error.
  std::call_once(once, [] { outcome.emplace(load_runtime()); });
  return *outcome;
}

// Null means success and yields the empty text without releasing anything.
std::string take_error(const Runtime& rt, Status* status) {
  if (status == nullptr) return {};
  const char* text = rt.api->GetErrorMessage(status);
  std::string out = text != nullptr ? text : "unknown ONNX Runtime error";
  rt.api->ReleaseStatus(status);
  return out;
}

Result<TensorData<std::int64_t>> extract_int64(const Runtime& rt, Value* value) {
  return extract<std::int64_t>(rt, value, kElementInt64, "int64");
}

Result<TensorData<float>> extract_float(const Runtime& rt, Value* value) {
  return extract<float>(rt, value, kElementFloat, "float");
}

InferenceSession::~InferenceSession() {
  // rt_ is set straight after construction in load, so any session that load gives up on still
  // releases whatever it had created.
  if (rt_ == nullptr) return;
  if (session_ != nullptr) rt_->api->ReleaseSession(session_);
  if (cpu_memory_ != nullptr) rt_->api->ReleaseMemoryInfo(cpu_memory_);
}

Result<std::unique_ptr<InferenceSession>> InferenceSession::load(const std::filesystem::path& model,
                                                                 const SessionSettings& settings) {
  auto rt_result = ort::runtime();
  if (!rt_result) return err(rt_result.error());
  const Runtime& rt = **rt_result;
  const Api& api = *rt.api;

  // Plain new because the constructor is private; the unique_ptr then frees the partial session on
  // each early error return.
  std::unique_ptr<InferenceSession> session(new InferenceSession());
  session->rt_ = &rt;

  SessionOptions* options = nullptr;
  if (Status* s = api.CreateSessionOptions(&options)) return err(take_error(rt, s));
  std::unique_ptr<SessionOptions, void (*)(SessionOptions*)> owned_options(options, api.ReleaseSessionOptions);
  if (Status* s = api.SetSessionGraphOptimizationLevel(options, settings.optimization)) return err(take_error(rt, s));
  if (Status* s = api.SetIntraOpNumThreads(options, settings.intra_op_threads)) return err(take_error(rt, s));

  if (Status* s = api.CreateSession(rt.env, model.c_str(), options, &session->session_)) {
    return err("session load failed: " + take_error(rt, s));
  }
  if (Status* s = api.CreateCpuMemoryInfo(kArenaAllocator, kMemDefault, &session->cpu_memory_)) {
    return err("session load failed: " + take_error(rt, s));
  }

  // The model's own input and output names, by position: the run needs
  // names, and we only know positions.
  Allocator* allocator = nullptr;
  if (Status* s = api.GetAllocatorWithDefaultOptions(&allocator)) return err("session load failed: " + take_error(rt, s));
  auto names = [&](bool inputs, std::vector<std::string>& out) -> Result<void> {
    std::size_t count = 0;
    Status* s = inputs ? api.SessionGetInputCount(session->session_, &count)
                       : api.SessionGetOutputCount(session->session_, &count);
    if (s != nullptr) return err("session load failed: " + take_error(rt, s));
    for (std::size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      s = inputs ? api.SessionGetInputName(session->session_, i, allocator, &name)
                 : api.SessionGetOutputName(session->session_, i, allocator, &name);
      if (s != nullptr) return err("session load failed: " + take_error(rt, s));
      out.emplace_back(name != nullptr ? name : "");
      // The AllocatorFree status goes through take_error only so it is released; its text is
      // dropped and the loop continues.
      if (name != nullptr) take_error(rt, api.AllocatorFree(allocator, name));
    }
    return {};
  };
  if (auto r = names(true, session->input_names_); !r) return err(r.error());
  if (auto r = names(false, session->output_names_); !r) return err(r.error());
  return session;
}

Result<ValuePtr> InferenceSession::make_tensor(const InputTensor& input) const {
  Value* value = nullptr;
  // The tensor is built over input.data without copying, with the session's CPU memory info; shape
  // length gives the rank.
  if (Status* s = rt_->api->CreateTensorWithDataAsOrtValue(cpu_memory_, input.data, input.bytes, input.shape.data(),
                                                           input.shape.size(), input.type, &value)) {
    return err(take_error(*rt_, s));
  }
  return ValuePtr(value, ValueDeleter{rt_->api});
}

Result<std::vector<ValuePtr>> InferenceSession::run(const std::vector<Value*>& inputs) const {
  // Inputs are matched to names purely by position, so the count must equal the model's input
  // count exactly.
  if (inputs.size() != input_names_.size()) {
    return err("the model takes " + std::to_string(input_names_.size()) + " inputs, given " +
               std::to_string(inputs.size()));
  }
  std::vector<const char*> in_names;
  for (const std::string& n : input_names_) in_names.push_back(n.c_str());
  std::vector<const char*> out_names;
  for (const std::string& n : output_names_) out_names.push_back(n.c_str());
  std::vector<Value*> raw(out_names.size(), nullptr);
  std::vector<const Value*> in_values(inputs.begin(), inputs.end());
  Status* s = rt_->api->Run(session_, nullptr, in_names.data(), in_values.data(), in_values.size(), out_names.data(),
                            out_names.size(), raw.data());
  std::vector<ValuePtr> outputs;
  // Outputs are wrapped before the status is checked, so any values Run did fill are released even
  // when it fails; null entries are skipped by ValueDeleter.
  for (Value* v : raw) outputs.emplace_back(v, ValueDeleter{rt_->api});
  if (s != nullptr) return err(take_error(*rt_, s));
  return outputs;
}

}  // namespace quorvel::ort
