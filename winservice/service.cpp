/*
 * Selects a service system at start-up and runs a program under it, either directly in an
 * interactive session or behind the Windows service dispatcher. InitServiceHost comes before New
 * and Run, since it fills the shared host state with the chosen system and the interactive flag
 * they read. Under the dispatcher, Execute drives the program's Start and Stop and leaves their
 * errors in a mutex-guarded member, where Run finds them afterwards. Stop works from the other
 * side: it asks the service manager to stop the service by name, then polls its state for a
 * limited time.
 */
#include "winservice/service.h"

#include <charconv>
#include <utility>

#include "platform/clock.h"
#include "platform/registry.h"

namespace brivel::winservice {
namespace {

using platform::ServiceControl;
using platform::ServiceState;

constexpr std::chrono::milliseconds kPollInterval{50};
constexpr std::chrono::milliseconds kStopGrace{100};
constexpr std::chrono::milliseconds kDefaultStopTimeout{20000};

struct HostState {
  std::vector<const System*> systemRegistry;
  const System* system = nullptr;
  bool interactive = false;
};

// Immortal, like everything the service's thread reads: the process can
// end while that thread still runs.
HostState& Host() {
  static auto* state = new HostState;
  return *state;
}

class WindowsSystemImpl : public System {
 public:
  bool Detect() const override { return true; }
  Result<std::unique_ptr<Service>> New(Interface& program, const Config& config) const override {
    return std::unique_ptr<Service>(std::make_unique<WindowsService>(program, config));
  }
  std::string String() const override { return "windows-service"; }
};

}  // namespace

const System& WindowsSystem() {
  static const WindowsSystemImpl system;
  return system;
}

void ChooseSystem(std::vector<const System*> systems) {
  HostState& host = Host();
  host.systemRegistry = std::move(systems);
  // Cleared first so that an empty list, or one in which nothing detects itself, leaves no earlier
  // choice in place.
  host.system = nullptr;
  for (const System* s : host.systemRegistry) {
    if (s != nullptr && s->Detect()) {
      host.system = s;
      break;
    }
  }
}

Error InitServiceHost() {
  ChooseSystem({&WindowsSystem()});
  auto interactive = platform::IsInteractiveSession();
  if (!interactive.ok()) return interactive.error();
  Host().interactive = interactive.value();
  return {};
}

Result<std::unique_ptr<Service>> New(Interface& program, const Config& config) {
  if (config.name.empty()) return Error::Text(kErrNameFieldRequired);
  const System* system = Host().system;
  if (system == nullptr) return Error::Text(kErrNoServiceSystemDetected);
  return system->New(program, config);
}

std::string WindowsService::String() const {
  return config_.display_name.empty() ? config_.name : config_.display_name;
}

void WindowsService::setError(Error err) {
  std::lock_guard<std::mutex> lock(errSync_);
  stopStartErr_ = std::move(err);
}

Error WindowsService::getError() const {
  std::lock_guard<std::mutex> lock(errSync_);
  return stopStartErr_;
}

Error WindowsService::Run() {
  // Drops an error remembered from an earlier run, which would otherwise be returned in place of
  // this run's result.
  setError({});
  if (Host().interactive) {
    if (Error err = i_.Start(*this)) return err;
    platform::WaitForInterrupt();
    return i_.Stop(*this);
  }
  Error dispatcher = platform::RunServiceDispatcher(
      config_.name, [this](platform::ServiceContext& context) { return Execute(context); });
  // Execute hands the dispatcher only a flag and a code, so the program's full error is fetched
  // from the member and wins over the dispatcher's.
  if (Error remembered = getError()) return remembered;
  return dispatcher;
}

platform::ServiceExit WindowsService::Execute(platform::ServiceContext& context) {
  context.ReportStatus(ServiceState::kStartPending, false);
  if (Error err = i_.Start(*this)) {
    setError(std::move(err));
    // Code 1 marks a failed Start; a failed Stop below exits with 2.
    return {true, 1};
  }
  context.ReportStatus(ServiceState::kRunning, true);
  for (;;) {
    switch (context.NextControl()) {
      case ServiceControl::kInterrogate:
        context.ReportStatus(ServiceState::kRunning, true);
        break;
      case ServiceControl::kStop:
      case ServiceControl::kShutdown:
        // Reported before the program's Stop, which may take a while, and with further controls no
        // longer accepted.
        context.ReportStatus(ServiceState::kStopPending, false);
        if (Error err = i_.Stop(*this)) {
          setError(std::move(err));
          return {true, 2};
        }
        return {false, 0};
      default:
        break;
    }
  }
}

Error WindowsService::Stop() {
  auto service = platform::ServiceHandle::Open(config_.name);
  if (!service.ok()) return service.error();
  return stopWait(service.value());  // the handle closes and disconnects on return
}

Error stopWait(platform::ServiceHandle& service) {
  auto state = service.Control(ServiceControl::kStop);
  if (!state.ok()) return state.error();
  // With the default of 20000 ms the limit is 20100 ms, which allows at most 402 polls of 50 ms.
  // Only the sleeps count towards it, not the time the queries take.
  const std::chrono::milliseconds limit = getStopTimeout() + kStopGrace;
  std::chrono::milliseconds waited{0};
  ServiceState last = state.value();
  // Agent time is counted in ticks, so a scaled clock shortens the wait
  // without changing how many times the state is asked for.
  while (last != ServiceState::kStopped && waited < limit) {
    platform::Sleep(kPollInterval);
    waited += kPollInterval;
    auto now = service.QueryState();
    if (!now.ok()) return now.error();
    last = now.value();
  }
  // Running out of time also ends here, so success does not prove that the service has stopped.
  return {};
}

std::chrono::milliseconds getStopTimeout() {
  auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine,
                                         "SYSTEM\\CurrentControlSet\\Control", platform::kKeyRead);
  if (!key.ok()) return kDefaultStopTimeout;
  auto text = key.value().GetString("WaitToKillServiceTimeout");
  if (!text.ok() || text.value().empty()) return kDefaultStopTimeout;
  long long ms = 0;
  const std::string& digits = text.value();
  const char* first = digits.data();
  const char* last = first + digits.size();
  auto [end, ec] = std::from_chars(first, last, ms);
  // The whole text must be one number: "5000" gives five seconds, while "5000ms" leaves characters
  // over and falls back to the default, as does a number too large for long long.
  if (ec != std::errc() || end != last) return kDefaultStopTimeout;
  return std::chrono::milliseconds(ms);
}

}  // namespace brivel::winservice
