// The desktop app's connection to the engine library: finds and loads it
// once, checks that it was built from the same function table as the app
// (the content hash), runs its initialisation, and carries the calls:
// synchronous functions answer on the calling thread, asynchronous ones
// return at once a QFuture that completes on the application's (UI)
// thread. All calls start on the UI thread. At start-up:
//
//   EngineBridge bridge;  // the library beside the application
//   bridge.init()
//       .then([] { /* show the window */ })
//       .onFailed([](const BridgeException& e) { /* print e.what(), exit */ });
//   bridge.callAsync<Fns::AnalyzeText>({text});  // one function of the table
#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/bridge_error.h"
#include "bridge/qt_types.h"
#include "ffi/corvane_ffi.h"

namespace corvane::bridge {

namespace detail {

// A buffer of the library: the arguments before a call, a reply after it.
// Given back to the library (which zeroes it) when dropped, unless handed
// over with release().
class LibraryBuffer {
 public:
  LibraryBuffer() = default;
  LibraryBuffer(std::uint8_t* data, std::size_t size, corvane_ffi_free_fn free)
      : data_(data), size_(size), free_(free) {}
  LibraryBuffer(LibraryBuffer&& o) noexcept { *this = std::move(o); }
  LibraryBuffer& operator=(LibraryBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(free_, o.free_);
    return *this;
  }
  LibraryBuffer(const LibraryBuffer&) = delete;
  LibraryBuffer& operator=(const LibraryBuffer&) = delete;
  ~LibraryBuffer() {
    if (data_ != nullptr && free_ != nullptr) free_(data_);
  }

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::uint8_t* release() { return std::exchange(data_, nullptr); }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  corvane_ffi_free_fn free_ = nullptr;
};

template <class R>
void settle(QPromise<R>& promise, Expected<R> result) {
  if (result) {
    promise.addResult(std::move(*result));
  } else {
    promise.setException(BridgeException(result.error()));
  }
  promise.finish();
}

}  // namespace detail

class EngineBridge {
 public:
  // The library's file: "libcorvane_ffi.so".
  static QString libraryFileName();
  // The files looked for, in order: the one in the application's folder;
  // in builds other than release, before it the one in the folder that
  // CORVANE_FFI_DIR names and after it the development build's, relative
  // to the working folder ("../src/ffi"). Loading code from the working
  // folder would let a library planted in Downloads run, so a release
  // build never does.
  static QStringList libraryCandidates();

  // With no path, init() loads the first of libraryCandidates() that
  // exists, else leaves the search to the system; with a path, exactly
  // that file.
  explicit EngineBridge(QString libraryPath = {});
  ~EngineBridge();
  EngineBridge(const EngineBridge&) = delete;
  EngineBridge& operator=(const EngineBridge&) = delete;

  // Loads the library, compares its content hash with the app's, marks the
  // bridge initialised and runs the library's initApp. Fails (BridgeException)
  // when the library cannot be loaded, lacks an entry point, is out of step
  // with the app, or initApp fails (the bridge then stays initialised);
  // a second call fails and leaves the first in place.
  QFuture<void> init();
  bool isInitialized() const { return library_ != nullptr; }

  // One function of the wire table (Fns::AnalyzeText, ...). Before init,
  // both fail with a state error and send nothing.
  template <class F>
  QFuture<typename F::Result> callAsync(typename F::Args args) const;
  template <class F>
  Expected<typename F::Result> callSync(typename F::Args args) const;

 private:
  struct Library;

  template <class F>
  Expected<detail::LibraryBuffer> encodeArgs(const typename F::Args& args) const;
  template <class F>
  static Expected<typename F::Result> decodeReply(const detail::LibraryBuffer& reply);
  static BridgeError notInitialized();
  static BridgeError decodeFailure(std::string_view function, const std::string& what);

  Expected<detail::LibraryBuffer> allocate(std::size_t size) const;
  detail::LibraryBuffer sendSync(std::uint32_t id, detail::LibraryBuffer args) const;
  void sendAsync(std::uint32_t id, detail::LibraryBuffer args,
                 std::function<void(detail::LibraryBuffer)> onReply) const;

  QString path_;
  std::unique_ptr<Library> library_;
};

// ---- templates --------------------------------------------------------------

template <class F>
Expected<detail::LibraryBuffer> EngineBridge::encodeArgs(const typename F::Args& args) const {
  if (!isInitialized()) return notInitialized();
  // A file of 2^31 bytes or more cannot cross (lengths are 32-bit): refused
  // before any byte of it is copied.
  bool tooLarge = false;
  std::apply(
      [&](const auto&... a) {
        ((tooLarge = tooLarge || [&] {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, QByteArray>) {
              return static_cast<std::size_t>(a.size()) > wire::kMaxLength;
            }
            return false;
          }()),
         ...);
      },
      args);
  if (tooLarge) {
    return BridgeError{wire::has_error_v<F> ? ErrorKind::Failure : ErrorKind::Abnormal,
                       QStringLiteral("file troppo grande.")};
  }
  wire::Writer measure;
  wire::encode<QtTypes>(measure, args);
  if (measure.failed()) {
    return BridgeError{ErrorKind::Abnormal, QStringLiteral("Dati troppo grandi per il motore")};
  }
  Expected<detail::LibraryBuffer> buffer = allocate(measure.size());
  if (!buffer) return buffer;
  wire::Writer w({buffer->data(), buffer->size()});
  wire::encode<QtTypes>(w, args);
  return buffer;
}

template <class F>
Expected<typename F::Result> EngineBridge::decodeReply(const detail::LibraryBuffer& reply) {
  if (reply.data() == nullptr) {
    return BridgeError{ErrorKind::Abnormal, QStringLiteral("Il motore ha esaurito la memoria")};
  }
  wire::Reader r({reply.data(), reply.size()});
  std::uint8_t tag = 0;
  if (!r.get_u8(tag)) return decodeFailure(F::kName, r.error());
  const auto message = [&](ErrorKind kind) -> Expected<typename F::Result> {
    QString text;
    if (!QtTypes::get_string(r, text) || !r.finish()) return decodeFailure(F::kName, r.error());
    return BridgeError{kind, text};
  };
  switch (static_cast<wire::Tag>(tag)) {
    case wire::Tag::Ok: {
      typename F::Result value{};
      if (!wire::decode<QtTypes>(r, value) || !r.finish()) return decodeFailure(F::kName, r.error());
      return value;
    }
    case wire::Tag::Error:
      if constexpr (wire::has_error_v<F>) return message(ErrorKind::Failure);
      return BridgeError{ErrorKind::Protocol,
                         QStringLiteral("Il motore ha risposto con un errore che %1 non prevede")
                             .arg(fromUtf8(F::kName))};
    case wire::Tag::Abnormal:
      return message(ErrorKind::Abnormal);
  }
  return BridgeError{ErrorKind::Protocol,
                     QStringLiteral("Risposta del motore con un esito sconosciuto (tag %1) per %2")
                         .arg(tag)
                         .arg(fromUtf8(F::kName))};
}

template <class F>
QFuture<typename F::Result> EngineBridge::callAsync(typename F::Args args) const {
  static_assert(F::kDirection == wire::Direction::Async);
  using R = typename F::Result;
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  promise->start();
  Expected<detail::LibraryBuffer> buffer = encodeArgs<F>(args);
  if (!buffer) {
    detail::settle(*promise, Expected<R>(buffer.error()));
    return future;
  }
  sendAsync(F::kId, std::move(*buffer), [promise](detail::LibraryBuffer reply) {
    Expected<R> result = BridgeError{};
    try {
      result = decodeReply<F>(reply);
    } catch (const std::exception& e) {
      result = BridgeError{ErrorKind::Abnormal,
                           QStringLiteral("Errore nel client del motore: ") + fromUtf8(e.what())};
    }
    reply = detail::LibraryBuffer();  // back to the library before anyone sees the result
    detail::settle(*promise, std::move(result));
  });
  return future;
}

template <class F>
Expected<typename F::Result> EngineBridge::callSync(typename F::Args args) const {
  static_assert(F::kDirection == wire::Direction::Sync);
  Expected<detail::LibraryBuffer> buffer = encodeArgs<F>(args);
  if (!buffer) return buffer.error();
  // The reply goes back to the library however decoding ends.
  const detail::LibraryBuffer reply = sendSync(F::kId, std::move(*buffer));
  try {
    return decodeReply<F>(reply);
  } catch (const std::exception& e) {
    return BridgeError{ErrorKind::Abnormal,
                       QStringLiteral("Errore nel client del motore: ") + fromUtf8(e.what())};
  }
}

}  // namespace corvane::bridge
