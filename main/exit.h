// The ends of a run. Only main/ ends the process: the layers below return
// an error or a request, and the run mode decides how the process ends.
#pragma once

#include <string>

#include "platform/error.h"

namespace brivel::app {

// Writes "<code>:<word>" to standard output without a line end and ends the
// process with `code`: the line an ISO-mode call's orchestrator waits for.
// `word` is written as log records write their text
// (log::WithoutControlBytes), so the exit line stays one line.
[[noreturn]] void Exit(int code, const std::string& word);

// The exit code of `err`: 0 for success; its system error number;
// otherwise the thread's last system error, -1 when that is 0.
int GetErrorCode(const Error& err);

}  // namespace brivel::app
