#include "main/service_mode.h"

#include <thread>

#include "log/brivellog.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace brivel::app {
namespace {

// The real work happens before the service exists, in the process that
// StartBrivel launches; the service itself only has to come and go.
class Program : public winservice::Interface {
 public:
  Error Start(winservice::Service&) override { return {}; }
  Error Stop(winservice::Service&) override { return {}; }
};

}  // namespace

const winservice::Config& ServiceConfig() {
  static const winservice::Config config{"brivel", "brivel service", "zorvik brivel"};
  return config;
}

Error StartBrivel() {
  platform::ProcessSpec spec;
  spec.program = platform::SelfExecutablePath();
  spec.args = {"brivel"};
  spec.capture = false;
  // The platform quotes a program path that holds a blank, so a path like
  // "C:\Program Files\..." cannot start C:\Program.exe instead.
  spec.raw_command_line = true;
  return platform::StartDetached(spec);
}

void RunServiceBranch(std::chrono::milliseconds answer_for) {
  log::UnInitLog();
  if (Error err = StartBrivel()) log::Error("StartBrivel error: " + err.message());
  static Program program;
  auto service = winservice::New(program, ServiceConfig());
  if (!service.ok()) {
    log::Info("new service error " + service.error().message());
    return;
  }
  // The process may end while this thread is still inside the dispatcher,
  // so the service object must outlive main: it is never destroyed.
  winservice::Service* s = service.value().release();
  std::thread([s] { (void)s->Run(); }).detach();
  platform::Sleep(answer_for);
  (void)s->Stop();
}

}  // namespace brivel::app
