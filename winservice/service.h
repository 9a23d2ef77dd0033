// The service host: wraps the Windows service dispatcher and the service
// manager so the agent can be a well-behaved, short-lived service.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/service_manager.h"

namespace brivel::winservice {

// The service configuration; the host reads only name and display_name.
struct Config {
  std::string name;
  std::string display_name;
  std::string description;
};

class Service;

// The program the host drives when the service manager starts or stops it.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual Error Start(Service& s) = 0;
  virtual Error Stop(Service& s) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // Runs until the service is stopped. Returns the program's remembered
  // Start/Stop error, else the dispatcher's error, else success.
  virtual Error Run() = 0;
  // Asks the service manager to stop this service and waits for the stopped
  // state. Returns the connect, open, control or query error.
  virtual Error Stop() = 0;
  virtual std::string String() const = 0;
};

// A kind of service system.
class System {
 public:
  virtual ~System() = default;
  virtual bool Detect() const = 0;
  // Fails like New below does not; the config is already checked.
  virtual Result<std::unique_ptr<Service>> New(Interface& program, const Config& config) const = 0;
  virtual std::string String() const = 0;
};

inline constexpr const char* kErrNameFieldRequired = "Config.Name field is required.";
inline constexpr const char* kErrNoServiceSystemDetected = "No service system detected.";

// The only system: the Windows service manager.
const System& WindowsSystem();

// Records the candidates and selects the first that detects itself; none
// when no candidate does.
void ChooseSystem(std::vector<const System*> systems);

// Chooses the Windows system and records whether the process is
// interactive. Returns the error when that cannot be answered; the caller
// ends the process.
Error InitServiceHost();

// A service of the chosen system. Fails with kErrNameFieldRequired for an
// empty name and kErrNoServiceSystemDetected when no system was chosen.
// `program` and `config` must outlive the service.
Result<std::unique_ptr<Service>> New(Interface& program, const Config& config);

// The windows-service record; public so its handler can be driven by tests.
class WindowsService : public Service {
 public:
  WindowsService(Interface& program, const Config& config) : i_(program), config_(config) {
    Discard(stopStartErr_);  // success until a start or stop fails
  }

  Error Run() override;
  Error Stop() override;
  std::string String() const override;

  // The dispatcher's handler: start-pending, program Start, running (stop
  // and shutdown accepted), then control requests until stop or shutdown.
  platform::ServiceExit Execute(platform::ServiceContext& context);

  void setError(Error err);
  Error getError() const;

 private:
  Interface& i_;
  const Config& config_;
  mutable std::mutex errSync_;
  Error stopStartErr_;
};

// Sends stop and polls every 50 ms until stopped or getStopTimeout() + 100 ms
// has passed. Returns the control or query error, else success.
Error stopWait(platform::ServiceHandle& service);

// HKLM\SYSTEM\CurrentControlSet\Control "WaitToKillServiceTimeout" as
// decimal milliseconds; 20 s when it cannot be read or parsed.
std::chrono::milliseconds getStopTimeout();

}  // namespace brivel::winservice
