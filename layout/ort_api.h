// Our own declaration of the part of ONNX Runtime's C interface that the layout
// engine calls. The library is loaded at run time (dlopen), so nothing links
// against it; the table below mirrors the runtime's function table slot by
// slot, in its documented order, up to the last entry we use. Slots we never
// call are kept as untyped placeholders so the offsets stay right.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::ort {

// Opaque handles: never defined here, only ever held and passed as pointers the runtime creates
// and later releases through the matching Release slot.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct Value;
struct MemoryInfo;
struct RunOptions;
struct TensorTypeAndShapeInfo;
struct Allocator;

// The runtime's enumerations, as far as we use them.
enum LoggingLevel : int { kLogVerbose = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };
// These values cross into the runtime as plain ints, so each must equal the runtime's own number;
// SessionSettings defaults to kOptimizeAll.
enum GraphOptimization : int { kOptimizeNone = 0, kOptimizeBasic = 1, kOptimizeExtended = 2, kOptimizeAll = 99 };
// Only the two element types the layout engine reads or builds are declared; extract compares an
// output's reported type against kElementFloat or kElementInt64 and rejects anything else.
enum ElementType : int { kElementUndefined = 0, kElementFloat = 1, kElementInt64 = 7 };
// InferenceSession::load asks for kArenaAllocator with kMemDefault when it makes the CPU memory
// info that every input tensor is created over.
enum AllocatorType : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum MemType : int { kMemDefault = 0 };
// Only kFail is used by name: the status probe creates a status with it and expects GetErrorCode
// to return it unchanged.
enum ErrorCode : int { kOk = 0, kFail = 1 };

using StatusPtr = Status*;
using Placeholder = void*;

// One slot of the function table per line; the number is the slot's index.
struct Api {
  // Every slot returning StatusPtr follows one rule in the callers: null means success, and a
  // non-null status is handed to take_error, which reads its text and releases it. CreateStatus,
  // GetErrorCode, GetErrorMessage and ReleaseStatus are together the status round trip
  // load_runtime runs right after getting the table.
  StatusPtr (*CreateStatus)(ErrorCode code, const char* msg);                              // 0
  ErrorCode (*GetErrorCode)(const Status* status);                                          // 1
  const char* (*GetErrorMessage)(const Status* status);                                     // 2
  // Writes the new environment through out; load_runtime stores it in Runtime::env, and every
  // session is created against that one environment.
  StatusPtr (*CreateEnv)(LoggingLevel level, const char* logid, Env** out);                 // 3
  // A placeholder is a void* occupying exactly one pointer-sized slot, so the typed entries after
  // it keep their positions; the static_asserts below would fail if a function pointer and void*
  // differed in size here.
  Placeholder CreateEnvWithCustomLogger;                                                    // 4
  Placeholder EnableTelemetryEvents;                                                        // 5
  Placeholder DisableTelemetryEvents;                                                       // 6
  // model_path is a narrow C string; load passes std::filesystem::path::c_str(), which is char on
  // this POSIX build.
  StatusPtr (*CreateSession)(const Env* env, const char* model_path, const SessionOptions* options,
                             Session** out);                                                // 7
  Placeholder CreateSessionFromArray;                                                       // 8
  // outputs must point at output_names_len writable slots; run sizes a null-filled vector to the
  // output name count and passes its data. run_options is passed as null by run.
  StatusPtr (*Run)(Session* session, const RunOptions* run_options, const char* const* input_names,
                   const Value* const* inputs, std::size_t input_len, const char* const* output_names,
                   std::size_t output_names_len, Value** outputs);                          // 9
  // The created options are owned by a unique_ptr in load, paired with ReleaseSessionOptions, so
  // they are released on every return path.
  StatusPtr (*CreateSessionOptions)(SessionOptions** options);                              // 10
  Placeholder SetOptimizedModelFilePath;                                                    // 11
  Placeholder CloneSessionOptions;                                                          // 12
  Placeholder SetSessionExecutionMode;                                                      // 13
  Placeholder EnableProfiling;                                                              // 14
  Placeholder DisableProfiling;                                                             // 15
  Placeholder EnableMemPattern;                                                             // 16
  Placeholder DisableMemPattern;                                                            // 17
  Placeholder EnableCpuMemArena;                                                            // 18
  Placeholder DisableCpuMemArena;                                                           // 19
  Placeholder SetSessionLogId;                                                              // 20
  Placeholder SetSessionLogVerbosityLevel;                                                  // 21
  Placeholder SetSessionLogSeverityLevel;                                                   // 22
  // Called with SessionSettings::optimization before the session is created, since options only
  // affect sessions built after they are set.
  StatusPtr (*SetSessionGraphOptimizationLevel)(SessionOptions* options, GraphOptimization level);  // 23
  StatusPtr (*SetIntraOpNumThreads)(SessionOptions* options, int threads);                 // 24
  Placeholder SetInterOpNumThreads;                                                         // 25
  Placeholder CreateCustomOpDomain;                                                         // 26
  Placeholder CustomOpDomain_Add;                                                           // 27
  Placeholder AddCustomOpDomain;                                                            // 28
  Placeholder RegisterCustomOpsLibrary;                                                     // 29
  // The counts from these two slots bound the loop that fetches names by index 0 to count-1.
  StatusPtr (*SessionGetInputCount)(const Session* session, std::size_t* out);             // 30
  StatusPtr (*SessionGetOutputCount)(const Session* session, std::size_t* out);            // 31
  Placeholder SessionGetOverridableInitializerCount;                                        // 32
  Placeholder SessionGetInputTypeInfo;                                                      // 33
  Placeholder SessionGetOutputTypeInfo;                                                     // 34
  Placeholder SessionGetOverridableInitializerTypeInfo;                                     // 35
  // The name buffers come from the allocator passed in; load frees each one with AllocatorFree
  // after copying it into a std::string.
  StatusPtr (*SessionGetInputName)(const Session* session, std::size_t index, Allocator* allocator,
                                   char** value);                                           // 36
  StatusPtr (*SessionGetOutputName)(const Session* session, std::size_t index, Allocator* allocator,
                                    char** value);                                          // 37
  Placeholder SessionGetOverridableInitializerName;                                         // 38
  Placeholder CreateRunOptions;                                                             // 39
  Placeholder RunOptionsSetRunLogVerbosityLevel;                                            // 40
  Placeholder RunOptionsSetRunLogSeverityLevel;                                             // 41
  Placeholder RunOptionsSetRunTag;                                                          // 42
  Placeholder RunOptionsGetRunLogVerbosityLevel;                                            // 43
  Placeholder RunOptionsGetRunLogSeverityLevel;                                             // 44
  Placeholder RunOptionsGetRunTag;                                                          // 45
  Placeholder RunOptionsSetTerminate;                                                       // 46
  Placeholder RunOptionsUnsetTerminate;                                                     // 47
  Placeholder CreateTensorAsOrtValue;                                                       // 48
  // data_len is in bytes, not elements; make_tensor passes InputTensor::bytes. The tensor reads
  // the caller's buffer directly, so that buffer must outlive the run.
  StatusPtr (*CreateTensorWithDataAsOrtValue)(const MemoryInfo* info, void* data, std::size_t data_len,
                                              const std::int64_t* shape, std::size_t shape_len, ElementType type,
                                              Value** out);                                 // 49
  // Writes a nonzero int when the value is a tensor; extract treats zero as an error before
  // reading type or shape.
  StatusPtr (*IsTensor)(const Value* value, int* out);                                      // 50
  // Only called when the element count is above zero, so an empty tensor never has its data
  // pointer read.
  StatusPtr (*GetTensorMutableData)(Value* value, void** out);                              // 51
  Placeholder FillStringTensor;                                                             // 52
  Placeholder GetStringTensorDataLength;                                                    // 53
  Placeholder GetStringTensorContent;                                                       // 54
  Placeholder CastTypeInfoToTensorInfo;                                                     // 55
  Placeholder GetOnnxTypeFromTypeInfo;                                                      // 56
  Placeholder CreateTensorTypeAndShapeInfo;                                                 // 57
  Placeholder SetTensorElementType;                                                         // 58
  Placeholder SetDimensions;                                                                // 59
  // Slots 60 to 65 are read from one TensorTypeAndShapeInfo obtained through slot 65 and released
  // through slot 99.
  StatusPtr (*GetTensorElementType)(const TensorTypeAndShapeInfo* info, ElementType* out);  // 60
  StatusPtr (*GetDimensionsCount)(const TensorTypeAndShapeInfo* info, std::size_t* out);    // 61
  // len must equal the count from GetDimensionsCount; extract resizes its shape vector to that
  // rank first and passes the same number.
  StatusPtr (*GetDimensions)(const TensorTypeAndShapeInfo* info, std::int64_t* dims, std::size_t len);  // 62
  Placeholder GetSymbolicDimensions;                                                        // 63
  // The product of the dimensions; for shape [2, 3] it is 6, and extract copies exactly that many
  // elements.
  StatusPtr (*GetTensorShapeElementCount)(const TensorTypeAndShapeInfo* info, std::size_t* out);  // 64
  StatusPtr (*GetTensorTypeAndShape)(const Value* value, TensorTypeAndShapeInfo** out);    // 65
  Placeholder GetTypeInfo;                                                                  // 66
  Placeholder GetValueType;                                                                 // 67
  Placeholder CreateMemoryInfo;                                                             // 68
  // load keeps the result in cpu_memory_ and the destructor releases it through slot 94.
  StatusPtr (*CreateCpuMemoryInfo)(AllocatorType type, MemType mem_type, MemoryInfo** out);  // 69
  Placeholder CompareMemoryInfo;                                                            // 70
  Placeholder MemoryInfoGetName;                                                            // 71
  Placeholder MemoryInfoGetId;                                                              // 72
  Placeholder MemoryInfoGetMemType;                                                         // 73
  Placeholder MemoryInfoGetType;                                                            // 74
  Placeholder AllocatorAlloc;                                                               // 75
  StatusPtr (*AllocatorFree)(Allocator* allocator, void* p);                                // 76
  Placeholder AllocatorGetInfo;                                                             // 77
  // The default allocator is not released by the shown code; it only serves the name fetches in
  // load.
  StatusPtr (*GetAllocatorWithDefaultOptions)(Allocator** out);                             // 78
  Placeholder AddFreeDimensionOverride;                                                     // 79
  Placeholder GetValue;                                                                     // 80
  Placeholder GetValueCount;                                                                // 81
  Placeholder CreateValue;                                                                  // 82
  Placeholder CreateOpaqueValue;                                                            // 83
  Placeholder GetOpaqueValue;                                                               // 84
  Placeholder KernelInfoGetAttribute_float;                                                 // 85
  Placeholder KernelInfoGetAttribute_int64;                                                 // 86
  Placeholder KernelInfoGetAttribute_string;                                                // 87
  Placeholder KernelContext_GetInputCount;                                                  // 88
  Placeholder KernelContext_GetOutputCount;                                                 // 89
  Placeholder KernelContext_GetInput;                                                       // 90
  Placeholder KernelContext_GetOutput;                                                      // 91
  // The Release slots return nothing, so failures there cannot be observed; ValueDeleter, the
  // destructor and the unique_ptrs call them.
  void (*ReleaseEnv)(Env*);                                                                 // 92
  void (*ReleaseStatus)(Status*);                                                           // 93
  void (*ReleaseMemoryInfo)(MemoryInfo*);                                                   // 94
  void (*ReleaseSession)(Session*);                                                         // 95
  void (*ReleaseValue)(Value*);                                                             // 96
  Placeholder ReleaseRunOptions;                                                            // 97
  Placeholder ReleaseTypeInfo;                                                              // 98
  void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo*);                           // 99
  // Slot 100 is the last declared entry; the table ends here because no later slot is used.
  void (*ReleaseSessionOptions)(SessionOptions*);                                           // 100
};

// Each assertion pins a typed slot to index times pointer size; on a platform with 8-byte pointers
// Run sits at byte 72 and ReleaseEnv at byte 736.
static_assert(offsetof(Api, Run) == 9 * sizeof(void*));
static_assert(offsetof(Api, SessionGetInputCount) == 30 * sizeof(void*));
static_assert(offsetof(Api, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(Api, GetTensorElementType) == 60 * sizeof(void*));
static_assert(offsetof(Api, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(Api, GetAllocatorWithDefaultOptions) == 78 * sizeof(void*));
static_assert(offsetof(Api, ReleaseEnv) == 92 * sizeof(void*));
// 101 slots, indices 0 through 100; an extra or missing placeholder anywhere changes this size and
// stops the build.
static_assert(sizeof(Api) == 101 * sizeof(void*));

// The library's one exported entry point hands out this pair.
struct ApiBase {
  // load_runtime asks GetApi for kApiVersion and treats a null return as a version mismatch.
  const Api* (*GetApi)(std::uint32_t version);
  // Parsed by parse_version; load_runtime requires major 1 and minor at least kApiVersion before
  // calling GetApi.
  const char* (*GetVersionString)();
};

// Every slot we use exists from the first version of the table on, so we ask
// for that one: any later runtime still serves it unchanged.
inline constexpr std::uint32_t kApiVersion = 1;

}  // namespace quorvel::ort
