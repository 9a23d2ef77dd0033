// The Windows service dispatcher and the service manager client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

enum class ServiceControl : uint32_t {
  kStop = 1,
  kInterrogate = 4,
  kShutdown = 5,
};

// Whether the process runs in an interactive logon session.
Result<bool> IsInteractiveSession();

// Blocks until the process receives an interrupt (Ctrl+C).
void WaitForInterrupt();

// What a service handler sees: control requests and a status sink.
class ServiceContext {
 public:
  virtual ~ServiceContext() = default;
  // Blocks for the next control request.
  virtual ServiceControl NextControl() = 0;
  // Reports the state; accept_stop lets the manager send stop and shutdown.
  virtual void ReportStatus(ServiceState state, bool accept_stop) = 0;
};

// The handler returns (service-specific flag, exit code).
struct ServiceExit {
  bool service_specific = false;
  uint32_t exit_code = 0;
};
using ServiceHandler = std::function<ServiceExit(ServiceContext&)>;

// Hands the process to the dispatcher for service `name`; blocks until the
// service has stopped.
Error RunServiceDispatcher(std::string_view name, ServiceHandler handler);

// A service opened through the service manager; move-only.
class ServiceHandle {
 public:
  // Connects to the local service manager and opens `name`.
  static Result<ServiceHandle> Open(std::string_view name);

  // Sends a control; returns the state the answer carries.
  Result<ServiceState> Control(ServiceControl control);
  Result<ServiceState> QueryState();

 private:
  ServiceHandle(intptr_t manager, intptr_t service) : manager_(manager), service_(service) {}
  // Destroyed in reverse order: the service closes before its manager.
  OsHandle<HandleKind::kService> manager_;
  OsHandle<HandleKind::kService> service_;
};

}  // namespace brivel::platform
