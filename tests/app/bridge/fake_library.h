// The scripted library's controls, resolved in the very file the bridge
// loads, and the replies written in the wire encoding.
#pragma once

#include <gtest/gtest.h>

#include <QLibrary>

#include <cstdint>
#include <tuple>
#include <vector>

#include "bridge/qt_types.h"
#include "ffi/wire/wire.h"

namespace corvane::bridge {

// Loads the same library file that the bridge under test is given, so these controls act on the
// state the bridge's calls reach.
struct Fake {
  QLibrary file{QStringLiteral(CORVANE_FAKE_FFI)};
  void (*reset)() = nullptr;
  void (*set_hash)(std::uint32_t) = nullptr;
  void (*script)(std::uint32_t, const std::uint8_t*, std::size_t) = nullptr;
  void (*hold)(int) = nullptr;
  std::size_t (*held)() = nullptr;
  void (*release)(std::size_t) = nullptr;
  std::size_t (*calls)() = nullptr;
  std::size_t (*allocs)() = nullptr;
  std::size_t (*frees)() = nullptr;
  std::size_t (*last_args)(std::uint8_t*, std::size_t) = nullptr;

  Fake() {
    EXPECT_TRUE(file.load()) << toUtf8(file.errorString());
    get(reset, "fake_ffi_reset");
    get(set_hash, "fake_ffi_set_hash");
    get(script, "fake_ffi_script");
    get(hold, "fake_ffi_hold");
    get(held, "fake_ffi_held");
    get(release, "fake_ffi_release");
    get(calls, "fake_ffi_calls");
    get(allocs, "fake_ffi_allocs");
    get(frees, "fake_ffi_frees");
    get(last_args, "fake_ffi_last_args");
    // Each Fake starts from a reset library once every control has been resolved.
    reset();
  }
  template <class Fn>
  void get(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(file.resolve(name));
    // Inside this void helper the ASSERT only returns from get. A missing symbol leaves its
    // pointer null and marks the test failed.
    ASSERT_NE(fn, nullptr) << name;
  }

  // A reply: the tag, then the value in the wire encoding.
  template <class... T>
  void reply(std::uint32_t id, std::uint8_t tag, const T&... value) {
    // Encodes twice. A Writer without a buffer first measures the size, then the value is written
    // into the bytes after the tag. The vector is filled with the tag, and only byte 0 keeps it.
    const std::tuple<T...> values(value...);
    wire::Writer measure;
    wire::encode<QtTypes>(measure, values);
    std::vector<std::uint8_t> bytes(1 + measure.size(), tag);
    wire::Writer w({bytes.data() + 1, measure.size()});
    wire::encode<QtTypes>(w, values);
    script(id, bytes.data(), bytes.size());
  }
  // Scripts bytes exactly as given, so replies can be sent that no encoder would produce.
  void raw(std::uint32_t id, std::vector<std::uint8_t> bytes) { script(id, bytes.data(), bytes.size()); }

  std::vector<std::uint8_t> lastArgs() {
    // The first call, with a null buffer and length zero, returns the size. The second copies that
    // many bytes.
    std::vector<std::uint8_t> out(last_args(nullptr, 0));
    last_args(out.data(), out.size());
    return out;
  }
};

}  // namespace corvane::bridge
