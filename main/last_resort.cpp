/*
 * Turns an exception that nothing caught into an error record and an exit code. RunGuarded hands
 * the code back to its caller, while the installed terminate handler ends the process with it.
 * Both carry the exception as an exception_ptr, which the helpers rethrow locally to find its
 * type.
 */
#include "main/last_resort.h"

#include <atomic>
#include <new>
#include <string>

#include "log/brivellog.h"
#include "main/exit.h"
#include "other/check_iso.h"
#include "platform/process.h"
#include "platform/win_errors.h"

namespace brivel::app {
namespace {

std::string WhatOf(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
    return "terminated without an exception";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

[[noreturn]] void OnTerminate() {
  // A second failure while reporting must not come back here.
  static std::atomic<bool> entered{false};
  const std::exception_ptr error = std::current_exception();
  const int code = UnexpectedErrorCode(error);
  // exchange returns the old value, so only the first entry reports; a later one goes straight to
  // ExitProcess.
  if (!entered.exchange(true)) {
    ReportUnexpected("terminate", error);
    if (other::IsIsoMode()) Exit(code, "failed");
  }
  platform::ExitProcess(code);
}

}  // namespace

int UnexpectedErrorCode(std::exception_ptr error) noexcept {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return static_cast<int>(win_error::kNotEnoughMemory);
  } catch (...) {
  }
  // A null pointer ends here too, since it throws nothing above.
  return -1;
}

void ReportUnexpected(const char* where, std::exception_ptr error) noexcept {
  try {
    // The exception's text is passed as an argument, so a percent sign in it is not read as a
    // format.
    log::Errorf("BRIVEL_REPORT_ERROR:brivel_unexpected_error: %s: %s", where, WhatOf(error).c_str());
  } catch (...) {
    // Nothing is left to tell it with; the exit code still says it.
  }
}

int RunGuarded(const char* where, const std::function<void()>& step) noexcept {
  try {
    step();
    return 0;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    ReportUnexpected(where, error);
    return UnexpectedErrorCode(error);
  }
}

void InstallLastResort() { std::set_terminate(OnTerminate); }

}  // namespace brivel::app
