// How a call of the engine library fails, as a value for the synchronous
// functions and as the exception of a failed QFuture for the asynchronous
// ones. The message is what the user is shown.
#pragma once

#include <QException>
#include <QString>

#include <string>
#include <utility>
#include <variant>

namespace corvane::bridge {

enum class ErrorKind {
  State,     // not initialised, initialised twice, app and library out of step
  Load,      // the library is missing, cannot be loaded or lacks an entry point
  Failure,   // the function's own error: the library's message, shown unchanged
  Abnormal,  // a failure inside the library (tag 3), or while handling the call
  Protocol,  // a reply tag the function cannot give
  Format,    // a reply that does not decode
};

struct BridgeError {
  ErrorKind kind = ErrorKind::Abnormal;
  QString message;
  friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

// The exception a failed future holds.
class BridgeException : public QException {
 public:
  explicit BridgeException(BridgeError error);
  const BridgeError& error() const { return error_; }
  const char* what() const noexcept override { return what_.c_str(); }
  void raise() const override { throw *this; }
  BridgeException* clone() const override { return new BridgeException(*this); }

 private:
  BridgeError error_;
  std::string what_;  // the message in UTF-8
};

// The value of a synchronous call, or why there is none.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(BridgeError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const T& operator*() const { return value(); }
  T& operator*() { return value(); }
  const T* operator->() const { return &value(); }
  // Only when !ok().
  const BridgeError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, BridgeError> v_;
};

}  // namespace corvane::bridge
