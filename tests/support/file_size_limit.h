// A full disk for the agents a test starts: the test process's file size
// limit, inherited by its children, for as long as the object lives. A write
// past it fails with EFBIG, which the emulated machine reports as a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <csignal>

namespace brivel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &normal_);
    rlimit small = normal_;
    small.rlim_cur = bytes;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // inherited by the agent
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &normal_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit normal_{};
  void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace brivel::testing
