// ONNX Runtime, loaded from the shared library shipped beside the executable,
// wrapped in a few owning types: the runtime itself, an inference session and
// the tensors that go in and come out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/result.h"
#include "layout/ort_api.h"

namespace quorvel::ort {

// The library's file name, looked for beside the executable first and then on
// the system's library path.
inline constexpr const char* kLibraryName = "libonnxruntime.so.1";

// The loaded library, its function table and the one environment every
// session shares. Loaded on first use and kept for the life of the process.
struct Runtime {
  const Api* api = nullptr;
  Env* env = nullptr;
  std::string version;     // the library's own version text, e.g. "1.30.0"
  std::string library;     // where it was loaded from
};

// The runtime, loading it on the first call (thread-safe). A library that
// cannot be found, lacks the entry point, refuses our table version or fails
// the status round trip is an error text; the outcome of the first call is
// kept, so later calls answer the same.
Result<const Runtime*> runtime();

// The error text of `status`, releasing it; the empty text for success.
std::string take_error(const Runtime& rt, Status* status);

// An output of a run, owned.
struct ValueDeleter {
  const Api* api = nullptr;
  void operator()(Value* v) const {
    if (v != nullptr) api->ReleaseValue(v);
  }
};
using ValuePtr = std::unique_ptr<Value, ValueDeleter>;

// A tensor copied out of an output: its shape and its elements.
template <class T>
struct TensorData {
  std::vector<std::int64_t> shape;
  std::vector<T> values;
};

// The elements of a 64-bit integer or 32-bit float tensor; an output that is
// not a tensor, or holds another element type, is an error text.
Result<TensorData<std::int64_t>> extract_int64(const Runtime& rt, Value* value);
Result<TensorData<float>> extract_float(const Runtime& rt, Value* value);

// One input to a run: a tensor over memory the caller keeps alive during the
// run.
struct InputTensor {
  ElementType type = kElementFloat;
  void* data = nullptr;
  std::size_t bytes = 0;
  std::vector<std::int64_t> shape;
};

struct SessionSettings {
  GraphOptimization optimization = kOptimizeAll;
  int intra_op_threads = 4;
};

class InferenceSession {
 public:
  ~InferenceSession();
  InferenceSession(const InferenceSession&) = delete;
  InferenceSession& operator=(const InferenceSession&) = delete;

  // Builds a session over the model file. A rejected option answers the
  // runtime's text alone; a model that does not load answers
  // "session load failed: " and the runtime's text.
  static Result<std::unique_ptr<InferenceSession>> load(const std::filesystem::path& model,
                                                        const SessionSettings& settings = {});

  std::size_t input_count() const { return input_names_.size(); }
  std::size_t output_count() const { return output_names_.size(); }

  // Tensors over caller memory (the runtime's text on failure).
  Result<ValuePtr> make_tensor(const InputTensor& input) const;

  // Runs with the inputs by position and asks for every output; failure is
  // the runtime's text.
  Result<std::vector<ValuePtr>> run(const std::vector<Value*>& inputs) const;

  const Runtime& runtime() const { return *rt_; }

 private:
  InferenceSession() = default;
  const Runtime* rt_ = nullptr;
  Session* session_ = nullptr;
  MemoryInfo* cpu_memory_ = nullptr;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
};

}  // namespace quorvel::ort
