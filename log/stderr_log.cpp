/*
 * Builds the whole line first, so that one fwrite call passes it to stderr.
 */
#include "log/stderr_log.h"

#include <cstdio>
#include <string>

namespace brivel::log {

void StderrError(std::string_view message) {
  std::string line = "level=error msg=\"";
  line.append(message);
  line += "\"\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace brivel::log
