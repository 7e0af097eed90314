#include "ocr/onnx_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>

#include "base/wipe.h"

namespace corvane::ocr {

namespace {

// The runtime's handles are opaque; only pointers to them cross the table.
using Status = void;
using Handle = void;

// The table version we ask for; every later runtime still serves it.
constexpr std::uint32_t kApiVersion = 13;
constexpr int kFloatElement = 1;      // ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
constexpr int kArenaAllocator = 1;    // OrtArenaAllocator
constexpr int kDefaultMemory = 0;     // OrtMemTypeDefault
constexpr int kLogFatalOnly = 4;      // ORT_LOGGING_LEVEL_FATAL: keep standard error quiet
constexpr int kAllOptimisations = 99; // ORT_ENABLE_ALL
constexpr int kInvalidArgument = 2;   // ORT_INVALID_ARGUMENT

// Session configuration keys of the runtime's documented session options:
// whether the workers of the two thread pools spin while they wait ("1", the
// runtime's default) or sleep ("0").
constexpr const char* kIntraOpSpinning = "session.intra_op.allow_spinning";
constexpr const char* kInterOpSpinning = "session.inter_op.allow_spinning";

struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

bool telemetry_switched_off() {
  const char* value = std::getenv(kTelemetryOptOut);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Changing the environment races with every thread that reads it, so the
// opt-out is written here, while the program's static objects are made:
// before main, when the process still has its one thread. In the engine
// library this runs when the library is loaded; the desktop app, which
// loads it with threads already running, sets the variable first thing in
// its main, and then nothing is written here.
[[gnu::constructor]] void switch_telemetry_off() {
  if (!telemetry_switched_off()) setenv(kTelemetryOptOut, "1", 1);
}

}  // namespace

// The slots of the function table we call, by their fixed position.
struct OnnxRuntime::Api {
  Status* (*create_status)(int code, const char* msg);
  int (*get_error_code)(const Status*);
  const char* (*get_error_message)(const Status*);
  Status* (*create_env)(int level, const char* id, Handle** out);
  Status* (*disable_telemetry)(const Handle* env);
  Status* (*create_session)(const Handle* env, const char* path, const Handle* options, Handle** out);
  Status* (*run)(Handle* session, const Handle* run_options, const char* const* input_names,
                 const Handle* const* inputs, std::size_t input_count,
                 const char* const* output_names, std::size_t output_count, Handle** outputs);
  Status* (*create_session_options)(Handle** out);
  Status* (*set_optimization_level)(Handle* options, int level);
  Status* (*set_intra_threads)(Handle* options, int n);
  Status* (*set_inter_threads)(Handle* options, int n);
  Status* (*add_session_config)(Handle* options, const char* key, const char* value);
  Status* (*input_count)(const Handle* session, std::size_t* out);
  Status* (*output_count)(const Handle* session, std::size_t* out);
  Status* (*input_name)(const Handle* session, std::size_t index, Handle* allocator, char** out);
  Status* (*output_name)(const Handle* session, std::size_t index, Handle* allocator, char** out);
  Status* (*create_tensor)(const Handle* memory, void* data, std::size_t bytes,
                           const std::int64_t* shape, std::size_t rank, int type, Handle** out);
  Status* (*tensor_data)(Handle* value, void** out);
  Status* (*dimensions_count)(const Handle* info, std::size_t* out);
  Status* (*dimensions)(const Handle* info, std::int64_t* out, std::size_t count);
  Status* (*type_and_shape)(const Handle* value, Handle** out);
  Status* (*create_cpu_memory)(int allocator_type, int memory_type, Handle** out);
  Status* (*allocator_free)(Handle* allocator, void* p);
  Status* (*default_allocator)(Handle** out);
  void (*release_env)(Handle*);
  void (*release_status)(Status*);
  void (*release_memory_info)(Handle*);
  void (*release_session)(Handle*);
  void (*release_value)(Handle*);
  void (*release_type_and_shape)(Handle*);
  void (*release_session_options)(Handle*);
  Status* (*model_metadata)(const Handle* session, Handle** out);
  Status* (*lookup_metadata)(const Handle* metadata, Handle* allocator, const char* key, char** out);
  void (*release_metadata)(Handle*);
};

namespace {

using Slot = void (*)();

template <class F>
void bind(const Slot* table, std::size_t slot, F& fn) {
  fn = reinterpret_cast<F>(table[slot]);
}

OnnxRuntime::Api bind_table(const Slot* t) {
  OnnxRuntime::Api a{};
  bind(t, 0, a.create_status);
  bind(t, 1, a.get_error_code);
  bind(t, 2, a.get_error_message);
  bind(t, 3, a.create_env);
  bind(t, 6, a.disable_telemetry);
  bind(t, 7, a.create_session);
  bind(t, 9, a.run);
  bind(t, 10, a.create_session_options);
  bind(t, 23, a.set_optimization_level);
  bind(t, 24, a.set_intra_threads);
  bind(t, 25, a.set_inter_threads);
  bind(t, 30, a.input_count);
  bind(t, 31, a.output_count);
  bind(t, 36, a.input_name);
  bind(t, 37, a.output_name);
  bind(t, 49, a.create_tensor);
  bind(t, 51, a.tensor_data);
  bind(t, 61, a.dimensions_count);
  bind(t, 62, a.dimensions);
  bind(t, 65, a.type_and_shape);
  bind(t, 69, a.create_cpu_memory);
  bind(t, 76, a.allocator_free);
  bind(t, 78, a.default_allocator);
  bind(t, 92, a.release_env);
  bind(t, 93, a.release_status);
  bind(t, 94, a.release_memory_info);
  bind(t, 95, a.release_session);
  bind(t, 96, a.release_value);
  bind(t, 99, a.release_type_and_shape);
  bind(t, 100, a.release_session_options);
  bind(t, 111, a.model_metadata);
  bind(t, 116, a.lookup_metadata);
  bind(t, 118, a.release_metadata);
  bind(t, 130, a.add_session_config);
  return a;
}

// Every slot we call must be filled.
bool complete(const OnnxRuntime::Api& a) {
  const void* slots[sizeof(OnnxRuntime::Api) / sizeof(void*)];
  std::memcpy(slots, &a, sizeof(slots));
  for (const void* s : slots) {
    if (s == nullptr) return false;
  }
  return true;
}

base::Error engine_error(const std::string& what) { return base::fail("motore OCR: " + what); }

// A round trip through the status functions: a table whose slots were bound
// at the wrong positions does not give back what went in.
bool status_round_trip(const OnnxRuntime::Api& a) {
  static constexpr char kProbe[] = "verifica corvane";
  constexpr int kCode = 6;  // ORT_RUNTIME_EXCEPTION
  Status* s = a.create_status(kCode, kProbe);
  if (s == nullptr) return false;
  const char* msg = a.get_error_message(s);
  const bool same = a.get_error_code(s) == kCode && msg != nullptr && std::strcmp(msg, kProbe) == 0;
  a.release_status(s);
  return same;
}

// The configuration slot takes a well-formed entry and refuses an empty
// key; a slot bound to another function does neither.
bool session_config_round_trip(const OnnxRuntime::Api& a) {
  Handle* options = nullptr;
  Status* made = a.create_session_options(&options);
  if (made != nullptr) {
    a.release_status(made);
    return false;
  }
  Status* good = a.add_session_config(options, kIntraOpSpinning, "0");
  Status* empty = a.add_session_config(options, "", "0");
  const bool same = good == nullptr && empty != nullptr && a.get_error_code(empty) == kInvalidArgument;
  if (good != nullptr) a.release_status(good);
  if (empty != nullptr) a.release_status(empty);
  a.release_session_options(options);
  return same;
}

}  // namespace

std::optional<std::string> OnnxRuntime::take_status(void* status) const {
  if (status == nullptr) return std::nullopt;
  const char* msg = api_->get_error_message(status);
  std::string text = msg != nullptr && *msg != '\0' ? msg : "errore sconosciuto";
  api_->release_status(status);
  return text;
}

base::Result<std::shared_ptr<const OnnxRuntime>> OnnxRuntime::load(const std::string& path) {
  // The runtime reads the opt-out once, when its first environment is made.
  if (!telemetry_switched_off()) {
    return engine_error(std::string("la telemetria di ONNX Runtime non è disattivata (") + kTelemetryOptOut +
                        " non vale 1)");
  }
  // The library stays loaded for the life of the process: the runtime keeps
  // worker threads and global state that do not survive an unload.
  dlerror();
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return engine_error("impossibile caricare ONNX Runtime (" + path + "): " +
                        (why != nullptr ? why : "errore sconosciuto"));
  }
  using GetApiBase = const ApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(lib, "OrtGetApiBase"));
  if (get_base == nullptr) return engine_error("la libreria " + path + " non esporta OrtGetApiBase");
  const ApiBase* api_base = get_base();
  if (api_base == nullptr || api_base->get_api == nullptr || api_base->get_version_string == nullptr) {
    return engine_error("la libreria " + path + " non offre la tabella delle funzioni");
  }
  const char* version = api_base->get_version_string();
  if (version == nullptr || std::strcmp(version, kOnnxRuntimeVersion) != 0) {
    return engine_error(std::string("versione di ONNX Runtime ") + (version ? version : "ignota") +
                        ", attesa " + kOnnxRuntimeVersion);
  }
  const auto* table = static_cast<const Slot*>(api_base->get_api(kApiVersion));
  if (table == nullptr) return engine_error("ONNX Runtime non offre la versione 13 della sua interfaccia");

  std::shared_ptr<OnnxRuntime> rt(new OnnxRuntime());
  rt->library_ = lib;
  rt->version_string_ = api_base->get_version_string;
  rt->api_ = std::make_unique<Api>(bind_table(table));
  const Api& a = *rt->api_;
  if (!complete(a) || !status_round_trip(a) || !session_config_round_trip(a)) {
    return engine_error("la tabella delle funzioni di ONNX Runtime non supera la verifica");
  }
  if (auto e = rt->take_status(a.create_env(kLogFatalOnly, "corvane", &rt->env_))) return engine_error(*e);
  // A second guard only: on its own this does not stop the device id and
  // the event queue, which the environment has already made by now.
  if (auto e = rt->take_status(a.disable_telemetry(rt->env_))) return engine_error(*e);
  if (auto e = rt->take_status(a.default_allocator(&rt->allocator_))) return engine_error(*e);
  if (auto e = rt->take_status(a.create_cpu_memory(kArenaAllocator, kDefaultMemory, &rt->cpu_memory_))) {
    return engine_error(*e);
  }
  return std::shared_ptr<const OnnxRuntime>(std::move(rt));
}

OnnxRuntime::~OnnxRuntime() {
  if (!api_) return;
  if (cpu_memory_ != nullptr) api_->release_memory_info(cpu_memory_);
  if (env_ != nullptr) api_->release_env(env_);
  // library_ is deliberately never closed (see load).
}

std::string OnnxRuntime::version() const { return version_string_(); }

base::Result<std::unique_ptr<Session>> OnnxRuntime::open_session(const std::string& model_path,
                                                                 const SessionThreads& threads) const {
  const Api& a = *api_;
  Handle* options = nullptr;
  if (auto e = take_status(a.create_session_options(&options))) return base::fail(*e);
  base::OnExit drop_options([&] { a.release_session_options(options); });
  const char* spin = threads.spin ? "1" : "0";
  std::optional<std::string> failed;
  for (Status* s : {a.set_intra_threads(options, threads.intra), a.set_inter_threads(options, threads.inter),
                    a.set_optimization_level(options, kAllOptimisations),
                    a.add_session_config(options, kIntraOpSpinning, spin),
                    a.add_session_config(options, kInterOpSpinning, spin)}) {
    // Every status is released, the first failure kept.
    std::optional<std::string> e = take_status(s);
    if (e && !failed) failed = std::move(e);
  }
  if (failed) return base::fail(*failed);
  Handle* raw = nullptr;
  if (auto e = take_status(a.create_session(env_, model_path.c_str(), options, &raw))) return base::fail(*e);
  std::unique_ptr<Session> session(new Session(shared_from_this(), raw));

  std::size_t inputs = 0;
  std::size_t outputs = 0;
  if (auto e = take_status(a.input_count(raw, &inputs))) return base::fail(*e);
  if (auto e = take_status(a.output_count(raw, &outputs))) return base::fail(*e);
  if (inputs != 1 || outputs != 1) {
    return base::fail("il modello ha " + std::to_string(inputs) + " ingressi e " + std::to_string(outputs) +
                      " uscite invece di uno e una");
  }
  auto name = [&](auto fn, std::string& into) -> std::optional<std::string> {
    char* text = nullptr;
    if (auto e = take_status(fn(raw, 0, allocator_, &text))) return e;
    into = text != nullptr ? text : "";
    if (text != nullptr) take_status(a.allocator_free(allocator_, text));
    return std::nullopt;
  };
  if (auto e = name(a.input_name, session->input_)) return base::fail(*e);
  if (auto e = name(a.output_name, session->output_)) return base::fail(*e);
  return session;
}

Session::~Session() { rt_->api().release_session(session_); }

base::Result<std::optional<std::string>> Session::metadata(const char* key) const {
  const OnnxRuntime::Api& a = rt_->api();
  Handle* meta = nullptr;
  if (auto e = rt_->take_status(a.model_metadata(session_, &meta))) return base::fail(*e);
  base::OnExit drop_meta([&] { a.release_metadata(meta); });
  char* value = nullptr;
  if (auto e = rt_->take_status(a.lookup_metadata(meta, rt_->allocator(), key, &value))) return base::fail(*e);
  if (value == nullptr) return std::optional<std::string>();
  std::string text = value;
  rt_->take_status(a.allocator_free(rt_->allocator(), value));
  return std::optional<std::string>(std::move(text));
}

base::Result<OutputTensor> Session::run(std::span<float> input, std::span<const std::int64_t> shape) const {
  const OnnxRuntime::Api& a = rt_->api();
  Handle* in = nullptr;
  if (auto e = rt_->take_status(a.create_tensor(rt_->cpu_memory(), input.data(), input.size_bytes(),
                                                shape.data(), shape.size(), kFloatElement, &in))) {
    return base::fail(*e);
  }
  base::OnExit drop_in([&] { a.release_value(in); });
  const char* in_name = input_.c_str();
  const char* out_name = output_.c_str();
  Handle* out = nullptr;
  if (auto e = rt_->take_status(a.run(session_, nullptr, &in_name, &in, 1, &out_name, 1, &out))) {
    return base::fail(*e);
  }
  OutputTensor tensor(rt_.get(), out);
  Handle* info = nullptr;
  if (auto e = rt_->take_status(a.type_and_shape(out, &info))) return base::fail(*e);
  base::OnExit drop_info([&] { a.release_type_and_shape(info); });
  std::size_t rank = 0;
  if (auto e = rt_->take_status(a.dimensions_count(info, &rank))) return base::fail(*e);
  tensor.shape_.assign(rank, 0);
  if (auto e = rt_->take_status(a.dimensions(info, tensor.shape_.data(), rank))) return base::fail(*e);
  std::size_t count = 1;
  for (std::int64_t d : tensor.shape_) {
    if (d < 0) return base::fail("dimensione negativa nell'uscita del modello");
    count *= static_cast<std::size_t>(d);
  }
  void* data = nullptr;
  if (auto e = rt_->take_status(a.tensor_data(out, &data))) return base::fail(*e);
  tensor.data_ = static_cast<float*>(data);
  tensor.size_ = count;
  return tensor;
}

OutputTensor::OutputTensor(OutputTensor&& other) noexcept
    : rt_(other.rt_), value_(other.value_), shape_(std::move(other.shape_)), data_(other.data_),
      size_(other.size_) {
  other.value_ = nullptr;
  other.data_ = nullptr;
  other.size_ = 0;
}

OutputTensor::~OutputTensor() {
  if (value_ == nullptr) return;
  // Probability maps and class scores say what the page holds.
  base::secure_zero(data_, size_ * sizeof(float));
  rt_->api().release_value(value_);
}

}  // namespace corvane::ocr
