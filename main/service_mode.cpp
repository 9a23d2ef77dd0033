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

// Immortal: the dispatcher's thread may still read it while the process
// ends, after static destructors have run.
const winservice::Config& ServiceConfig() {
  static const auto* config = new winservice::Config{"brivel", "brivel service", "zorvik brivel"};
  return *config;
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
  // The program and the service outlive main on purpose: the process ends
  // while the service's thread may still be using them, and a destroyed
  // program would be called through a dead object.
  auto* program = new Program;
  auto service = winservice::New(*program, ServiceConfig());
  if (!service.ok()) {
    log::Info("new service error " + service.error().message());
    return;
  }
  winservice::Service* s = service.value().release();
  // This process only answers the service manager for a while and then
  // ends, whatever the host or its stop returned.
  std::thread([s] { Discard(s->Run()); }).detach();
  platform::Sleep(answer_for);
  Discard(s->Stop());
}

}  // namespace brivel::app
