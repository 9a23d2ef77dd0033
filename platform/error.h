// Errors as values. A default-constructed Error is success; a failed one
// carries a message and, when it came from the system, the Windows error
// number, which survives wrapping so that callers can recover it.
//
// Both types are [[nodiscard]]: an error is handled, passed up, or dropped
// with an explicit (void) and a word on why.
//
// A Result is exactly one of a value (ok) or a failed Error. It is made from
// a failed Error only: success is not an error to carry, and a Result made
// from it would be neither, so `if (!r.ok()) return r.error();` would pass
// success up as a failure. The compiler refuses `return {};` for a Result;
// otherwise it cannot tell a success Error from a failed one, so the rule
// holds at run time: a Debug build stops at such a construction, and every
// build makes it a failed Result with the internal error text
// kSuccessAsError instead.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brivel {

class [[nodiscard]] Error {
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

// The error of a Result made from a success Error (see above).
inline constexpr std::string_view kSuccessAsError = "success passed as an error";

namespace error_detail {

// What a Result keeps of the Error it is made from: a failed one as it is.
inline Error FailureOnly(Error error) {
  if (error) return error;
  assert(!"success passed as an error");
  return Error::Text(std::string(kSuccessAsError));
}

}  // namespace error_detail

// A value or a failed error. Access to value() of a failed result is a bug.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  // `error` must be failed; success gives a failed Result (see above).
  Result(Error error) : state_(error_detail::FailureOnly(std::move(error))) {}  // NOLINT: implicit by design
  // `return {};` would otherwise make a Result of a success Error for a T
  // that {} cannot make: it names neither a value nor a failure.
  Result() = delete;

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
