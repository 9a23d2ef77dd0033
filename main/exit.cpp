#include "main/exit.h"

#include <cstdio>

#include "log/formatter.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace brivel::app {

void Exit(int code, const std::string& word) {
  // The orchestrator reads this one line: text from the guest (a product
  // name in a result) is escaped as log records are, so it cannot end the
  // line or forge another.
  std::fputs((std::to_string(code) + ":" + log::WithoutControlBytes(word)).c_str(), stdout);
  platform::ExitProcess(code);
}

int GetErrorCode(const Error& err) {
  if (!err) return 0;
  if (err.system_code() != 0) return static_cast<int>(err.system_code());
  uint32_t last = platform::LastSystemError();
  return last != 0 ? static_cast<int>(last) : -1;
}

}  // namespace brivel::app
