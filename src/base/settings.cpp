#include "base/settings.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::base {

namespace {

// A set-once cell: the first stored value is published with release order and
// lives until the process ends (never freed, so a view of it never dangles).
class OnceText {
 public:
  void set(std::optional<std::string_view> value) {
    if (!value || value->empty()) return;
    if (cell_.load(std::memory_order_acquire) != nullptr) return;
    auto* copy = new std::string(*value);
    const std::string* expected = nullptr;
    if (!cell_.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) {
      delete copy;  // another call stored first; its value stays
    }
  }
  std::optional<std::string_view> get() const {
    const std::string* v = cell_.load(std::memory_order_acquire);
    if (v == nullptr) return std::nullopt;
    return std::string_view(*v);
  }

 private:
  std::atomic<const std::string*> cell_{nullptr};
};

OnceText& ocr_cell() {
  static OnceText cell;
  return cell;
}

OnceText& exe_cell() {
  static OnceText cell;
  return cell;
}

}  // namespace

void set_runtime_paths(std::optional<std::string_view> ocr_models_dir,
                       std::optional<std::string_view> exe_dir) {
  ocr_cell().set(ocr_models_dir);
  exe_cell().set(exe_dir);
}

std::optional<std::string_view> ocr_models_dir() { return ocr_cell().get(); }

std::optional<std::string_view> exe_dir() { return exe_cell().get(); }

base::Result<std::string> current_exe_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return base::fail(std::strerror(errno));
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace corvane::base
