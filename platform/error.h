// Errors as values. A default-constructed Error is success; a failed one
// carries a message and, when it came from the system, the Windows error
// number, which survives wrapping so that callers can recover it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brivel {

class Error {
 public:
  Error() = default;

  // An error with a Windows system error number (see win_errors.h).
  static Error System(uint32_t code, std::string message) {
    return Error(code, std::move(message), std::nullopt);
  }
  // An error without a system number.
  static Error Text(std::string message) {
    return Error(0, std::move(message), std::nullopt);
  }
  // A child process that ended with a non-zero exit code ("exit status N").
  static Error ExitStatus(int exit_code) {
    return Error(0, "exit status " + std::to_string(exit_code), exit_code);
  }

  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }

  // The Windows error number, 0 when the error has none (or on success).
  uint32_t system_code() const { return code_; }
  // The exit code of a child process when this is an exit-status error.
  std::optional<int> exit_status() const { return exit_status_; }
  // The message; "<nil>" on success, as a missing error prints.
  const std::string& message() const {
    static const std::string kNil = "<nil>";
    return failed_ ? message_ : kNil;
  }

  // prefix + message, keeping the system number and exit status, like a
  // wrapped cause. Wrapping success gives success.
  Error Wrap(std::string_view prefix) const {
    if (!failed_) return *this;
    Error e = *this;
    e.message_ = std::string(prefix) + message_;
    return e;
  }

 private:
  Error(uint32_t code, std::string message, std::optional<int> exit_status)
      : failed_(true), code_(code), message_(std::move(message)), exit_status_(exit_status) {}

  bool failed_ = false;
  uint32_t code_ = 0;
  std::string message_;
  std::optional<int> exit_status_;
};

// A value or an error. Access to value() of a failed result is a bug.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}   // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(state_); }
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  // The error; success when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<Error>(state_); }
  T value_or(T fallback) const { return ok() ? std::get<T>(state_) : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace brivel
