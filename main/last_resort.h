// The last resort of a run: an exception that nothing below caught, or a
// std::terminate, ends the process in an orderly way instead of aborting
// with nothing in the log. It is a guard, not a way of reporting errors:
// errors are values everywhere below it.
#pragma once

#include <exception>
#include <functional>

namespace brivel::app {

// The exit code of a run that an unexpected error ended: ERROR_NOT_ENOUGH_MEMORY
// (8) when memory ran out, otherwise -1, the code of an error without a
// system number. Never 0.
int UnexpectedErrorCode(std::exception_ptr error) noexcept;

// Writes the error record "BRIVEL_REPORT_ERROR:brivel_unexpected_error: "
// + `where` + ": " + what the exception says.
void ReportUnexpected(const char* where, std::exception_ptr error) noexcept;

// Runs `step`. When it throws: reports the exception and returns its exit
// code; otherwise returns 0.
int RunGuarded(const char* where, const std::function<void()>& step) noexcept;

// Makes std::terminate (an exception leaving a thread or a noexcept
// function) report and end the process with its code; in ISO mode it also
// writes the exit line "<code>:failed" the orchestrator waits for.
void InstallLastResort();

}  // namespace brivel::app
