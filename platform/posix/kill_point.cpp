/*
 * Counts file-changing steps over all threads of the process and, at the configured number, ends
 * it with SIGKILL.
 */
#include "platform/posix/kill_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/posix/machine.h"

namespace brivel::platform::posix {

void FileStepDone(std::string_view what, std::string_view path, std::string_view to) {
  const auto& kill_after = Machine::Get().settings().kill_after_file_step;
  if (!kill_after) return;
  static std::atomic<uint64_t> steps{0};
  // The atomic increment hands each number to one caller, so exactly one call can match.
  const uint64_t step = ++steps;
  if (step != *kill_after) return;
  const std::string line =
      "brivel: killed after file step " + std::to_string(step) + ": " + std::string(what) + " " + std::string(path) +
      (to.empty() ? "" : " -> " + std::string(to)) + "\n";
  // Goes straight to the descriptor, since the kill would discard buffered output.
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
  kill(getpid(), SIGKILL);
  // SIGKILL cannot be caught; the process does not get here.
  _exit(137);
}

}  // namespace brivel::platform::posix
