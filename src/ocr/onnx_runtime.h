// The ONNX inference runtime, loaded at run time from one file by its exact
// path and reached through its C function table. We declare the few entry
// points we call ourselves (slot numbers of the table in onnx_runtime.cpp)
// and check the table at load, so a wrong declaration is refused instead of
// calling the wrong function. Failures carry the runtime's own description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace corvane::ocr {

// The runtime release these declarations were checked against.
inline constexpr const char* kOnnxRuntimeVersion = "1.31.1";
// Its file name; it is installed beside the executable.
inline constexpr const char* kOnnxRuntimeFile = "libonnxruntime.so.1";
// The environment variable that switches the runtime's telemetry off
// altogether (no device id, no event queue, no upload) when it is "1" at
// the moment the runtime creates its environment. Every program that links
// this module has it set before main runs (see onnx_runtime.cpp).
inline constexpr const char* kTelemetryOptOut = "ORT_DISABLE_TELEMETRY";

class OnnxRuntime;

// The worker threads of one session: inside an operator, between
// operators, and whether idle workers spin while they wait for work. Spinning
// buys a little latency per operator with a great deal of CPU burnt on a
// machine that has other work to do, so it is off unless asked for.
struct SessionThreads {
  int intra = 1;
  int inter = 1;
  bool spin = false;
};

// A float tensor that the runtime produced; its data is zeroed when released.
class OutputTensor {
 public:
  OutputTensor(const OutputTensor&) = delete;
  OutputTensor& operator=(const OutputTensor&) = delete;
  OutputTensor(OutputTensor&& other) noexcept;
  OutputTensor& operator=(OutputTensor&&) = delete;
  ~OutputTensor();

  const std::vector<std::int64_t>& shape() const { return shape_; }
  std::span<const float> data() const { return {data_, size_}; }

 private:
  friend class Session;
  OutputTensor(const OnnxRuntime* rt, void* value) : rt_(rt), value_(value) {}
  const OnnxRuntime* rt_;
  void* value_;
  std::vector<std::int64_t> shape_;
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

// One loaded model: one float input, one float output.
class Session {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::string& input_name() const { return input_; }
  const std::string& output_name() const { return output_; }
  // A custom metadata entry of the model, when present.
  base::Result<std::optional<std::string>> metadata(const char* key) const;
  // Runs the model on one float tensor of the given shape; `input` holds
  // exactly the product of the shape's dimensions.
  base::Result<OutputTensor> run(std::span<float> input, std::span<const std::int64_t> shape) const;

 private:
  friend class OnnxRuntime;

// The worker threads of one session: inside an operator, between
// operators, and whether idle workers spin while they wait for work. Spinning
// buys a little latency per operator with a great deal of CPU burnt on a
// machine that has other work to do, so it is off unless asked for.
struct SessionThreads {
  int intra = 1;
  int inter = 1;
  bool spin = false;
};
  Session(std::shared_ptr<const OnnxRuntime> rt, void* session)
      : rt_(std::move(rt)), session_(session) {}
  std::shared_ptr<const OnnxRuntime> rt_;
  void* session_;
  std::string input_;
  std::string output_;
};

class OnnxRuntime : public std::enable_shared_from_this<OnnxRuntime> {
 public:
  struct Api;  // the bound slots of the function table

  // Loads the library file at `path`, binds the table, checks the version
  // and a status round trip, and creates the runtime's environment with its
  // telemetry events off. Refused before the library is loaded when the
  // telemetry opt-out is missing from the environment. The failure message
  // starts with "motore OCR: ".
  static base::Result<std::shared_ptr<const OnnxRuntime>> load(const std::string& path);

  OnnxRuntime(const OnnxRuntime&) = delete;
  OnnxRuntime& operator=(const OnnxRuntime&) = delete;
  ~OnnxRuntime();

  // Loads one model file with those worker threads and all graph
  // optimisations on. Fails with the runtime's description (no prefix); a
  // model without exactly one input and one output is refused.
  base::Result<std::unique_ptr<Session>> open_session(const std::string& model_path,
                                                      const SessionThreads& threads) const;
  // The version string the library reports.
  std::string version() const;

  const Api& api() const { return *api_; }
  void* allocator() const { return allocator_; }
  void* cpu_memory() const { return cpu_memory_; }
  // Turns a status into its message and releases it; empty for success.
  std::optional<std::string> take_status(void* status) const;

 private:
  OnnxRuntime() = default;
  void* library_ = nullptr;
  std::unique_ptr<Api> api_;
  const char* (*version_string_)() = nullptr;
  void* env_ = nullptr;
  void* allocator_ = nullptr;
  void* cpu_memory_ = nullptr;
};

}  // namespace corvane::ocr
