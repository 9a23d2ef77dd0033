// Errors as values. A default-constructed Error is success; a failed one
// carries a message and, when it came from the system, the Windows error
// number, which survives wrapping so that callers can recover it.
//
// Both types are [[nodiscard]], and an Error must be looked at: handled,
// passed up, or dropped with Discard() and a word on why. A (void) cast
// drops nothing a Debug build lets through (see "Checked errors" below).
//
// A Result is exactly one of a value (ok) or a failed Error. It is made from
// a failed Error only: success is not an error to carry, and a Result made
// from it would be neither, so `if (!r.ok()) return r.error();` would pass
// success up as a failure. The compiler refuses `return {};` for a Result;
// otherwise it cannot tell a success Error from a failed one, so the rule
// holds at run time: a Debug build stops at such a construction, and every
// build makes it a failed Result with the internal error text
// kSuccessAsError instead.
//
// Checked errors. Debug and sanitizer builds (NDEBUG not set) keep, in
// every Error, where it was made and whether it has been looked at; one
// destroyed unseen stops the process with its origin, so a dropped error
// shows in the first test that passes that way, even when the error was
// success. Looking is: a bool test, ok(), message(), system_code(),
// exit_status(), Wrap(), or Discard(). Handing on (a copy or a move, a
// return, a Result made from it) gives the receiver the duty and discharges
// the source: whoever holds an Error last must look at it. Assigning over
// an unseen success drops nothing; over an unseen failure it stops. A
// Result holding a failure carries its Error's duty, discharged by ok(),
// error() or value_or(); a Result holding a value carries none, the value
// being what its caller reads. Release builds keep none of this.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#if !defined(NDEBUG)
#define BRIVEL_CHECKED_ERRORS 1
#else
#define BRIVEL_CHECKED_ERRORS 0
#endif

namespace brivel {

namespace error_detail {

// Where an Error was made. Clang before 15 has no std::source_location (the
// fuzz build uses Debian 12's clang 14); its builtins give the same answer.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation(file, line, function);
  }
  constexpr SourceLocation() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line, const char* function) noexcept
      : file_(file), line_(line), function_(function) {}
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

[[noreturn]] inline void StopUnchecked(const error_detail::SourceLocation& origin, bool failed, const std::string& message) {
  std::fprintf(stderr, "brivel: an Error made at %s:%u in %s was never looked at (%s%s)\n", origin.file_name(),
               static_cast<unsigned>(origin.line()), origin.function_name(), failed ? "failed: " : "success",
               failed ? message.c_str() : "");
  std::fflush(stderr);
  std::abort();
}

}  // namespace error_detail

class [[nodiscard]] Error {
 public:
  // Success.
  Error([[maybe_unused]] error_detail::SourceLocation origin = error_detail::SourceLocation::current()) noexcept  // NOLINT
#if BRIVEL_CHECKED_ERRORS
      : origin_(origin)
#endif
  {
  }

  // An error with a Windows system error number (see win_errors.h).
  static Error System(uint32_t code, std::string message,
                      error_detail::SourceLocation origin = error_detail::SourceLocation::current()) {
    return Error(code, std::move(message), std::nullopt, origin);
  }
  // An error without a system number.
  static Error Text(std::string message, error_detail::SourceLocation origin = error_detail::SourceLocation::current()) {
    return Error(0, std::move(message), std::nullopt, origin);
  }
  // A child process that ended with a non-zero exit code ("exit status N").
  static Error ExitStatus(int exit_code, error_detail::SourceLocation origin = error_detail::SourceLocation::current()) {
    return Error(0, "exit status " + std::to_string(exit_code), exit_code, origin);
  }

#if BRIVEL_CHECKED_ERRORS
  Error(const Error& other)
      : failed_(other.failed_), code_(other.code_), message_(other.message_), exit_status_(other.exit_status_),
        origin_(other.origin_) {
    other.Looked();
  }
  Error(Error&& other) noexcept
      : failed_(other.failed_), code_(other.code_), message_(std::move(other.message_)),
        exit_status_(other.exit_status_), origin_(other.origin_) {
    other.Looked();
  }
  Error& operator=(const Error& other) {
    if (this != &other) *this = Error(other);
    return *this;
  }
  Error& operator=(Error&& other) noexcept {
    if (this == &other) return *this;
    if (unchecked_ && failed_) error_detail::StopUnchecked(origin_, failed_, message_);
    failed_ = other.failed_;
    code_ = other.code_;
    message_ = std::move(other.message_);
    exit_status_ = other.exit_status_;
    origin_ = other.origin_;
    unchecked_ = true;
    other.Looked();
    return *this;
  }
  ~Error() {
    if (unchecked_) error_detail::StopUnchecked(origin_, failed_, message_);
  }
#endif

  explicit operator bool() const {
    Looked();
    return failed_;
  }
  bool ok() const {
    Looked();
    return !failed_;
  }

  // The Windows error number, 0 when the error has none (or on success).
  uint32_t system_code() const {
    Looked();
    return code_;
  }
  // The exit code of a child process when this is an exit-status error.
  std::optional<int> exit_status() const {
    Looked();
    return exit_status_;
  }
  // The message; "<nil>" on success, as a missing error prints.
  const std::string& message() const {
    static const std::string kNil = "<nil>";
    Looked();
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

  // The explicit drop: the caller has decided the outcome does not matter.
  friend void Discard(const Error& error) { error.Looked(); }

 private:
  Error(uint32_t code, std::string message, std::optional<int> exit_status,
        [[maybe_unused]] error_detail::SourceLocation origin)
      : failed_(true), code_(code), message_(std::move(message)), exit_status_(exit_status)
#if BRIVEL_CHECKED_ERRORS
        ,
        origin_(origin)
#endif
  {
  }

  void Looked() const {
#if BRIVEL_CHECKED_ERRORS
    unchecked_ = false;
#endif
  }

  bool failed_ = false;
  uint32_t code_ = 0;
  std::string message_;
  std::optional<int> exit_status_;
#if BRIVEL_CHECKED_ERRORS
  error_detail::SourceLocation origin_;
  mutable bool unchecked_ = true;
#endif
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

  bool ok() const {
    if (const Error* e = std::get_if<Error>(&state_)) return e->ok();
    return true;
  }
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  // The error; success when the result holds a value.
  Error error(error_detail::SourceLocation origin = error_detail::SourceLocation::current()) const {
    return ok() ? Error(origin) : std::get<Error>(state_);
  }
  T value_or(T fallback) const { return ok() ? std::get<T>(state_) : std::move(fallback); }

  // The explicit drop, as for an Error.
  friend void Discard(const Result& result) { result.ok(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace brivel
