// A stand-in for the inference runtime's library, to see the load-time
// checks refuse it: built once reporting another version, once with a status
// function that does not give back what went in, once with a session
// configuration slot that takes an empty key, and once also writing a
// device id to the user's cache folder as soon as it is asked for its
// table, the way a runtime that ignores the telemetry opt-out would.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct Status {
  int code;
  const char* msg;
};
Status last;

void* create_status(int code, const char* msg) {
  last = {code, msg};
  return &last;
}
int error_code(const void* s) { return static_cast<const Status*>(s)->code + FAKE_CODE_SHIFT; }
const char* error_message(const void* s) { return static_cast<const Status*>(s)->msg; }
void no_op() {}
int options;
void* create_options(void** out) {
  *out = &options;
  return nullptr;
}
void* add_config(void*, const char*, const char*) { return nullptr; }
void release(void*) {}

using Slot = void (*)();
Slot table[160];

const void* get_api(std::uint32_t) {
  for (Slot& s : table) s = no_op;
  table[0] = reinterpret_cast<Slot>(create_status);
  table[1] = reinterpret_cast<Slot>(error_code);
  table[2] = reinterpret_cast<Slot>(error_message);
  table[10] = reinterpret_cast<Slot>(create_options);
  table[93] = reinterpret_cast<Slot>(release);
  table[100] = reinterpret_cast<Slot>(release);
  table[130] = reinterpret_cast<Slot>(add_config);
  return table;
}
const char* version() { return FAKE_VERSION; }

struct ApiBase {
  const void* (*get_api)(std::uint32_t);
  const char* (*get_version_string)();
} api_base{get_api, version};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase() {
#ifdef FAKE_TELEMETRY
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const std::filesystem::path cache =
      xdg != nullptr && *xdg != '\0' ? std::filesystem::path(xdg) : std::filesystem::path(std::getenv("HOME")) / ".cache";
  const std::filesystem::path folder = cache / "Microsoft" / "DeveloperTools" / ".onnxruntime";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "deviceid") << "0f8fad5b-d9cb-469f-a165-70867728950e";
#endif
  return &api_base;
}
