// The emulated machine has no service control manager: no service exists,
// and a process never runs under one, exactly like a console process on
// Windows that tries to become a service.
#include "platform/service_manager.h"

#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <utility>

#include "platform/posix/machine.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

sem_t* InterruptSemaphore() {
  static sem_t sem;
  static const bool ready = (sem_init(&sem, 0, 0) == 0);
  return ready ? &sem : nullptr;
}

// Async-signal-safe: sem_post only.
void OnInterrupt(int) {
  if (sem_t* s = InterruptSemaphore()) sem_post(s);
}

Error NoSuchService(std::string_view name) {
  posix::SetLastError(win_error::kServiceDoesNotExist);
  return Error::System(win_error::kServiceDoesNotExist,
                       "OpenService " + std::string(name) +
                           ": The specified service does not exist as an installed service.");
}

Error NotOpen() {
  posix::SetLastError(win_error::kInvalidHandle);
  return Error::System(win_error::kInvalidHandle, "service handle is not open");
}

}  // namespace

Result<bool> IsInteractiveSession() { return true; }

void WaitForInterrupt() {
  sem_t* sem = InterruptSemaphore();
  if (sem == nullptr) return;
  while (sem_trywait(sem) == 0) {  // interrupts of an earlier wait are spent
  }
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction old_int = {}, old_term = {};
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
}

Error RunServiceDispatcher(std::string_view name, ServiceHandler) {
  posix::SetLastError(win_error::kFailedServiceControllerConnect);
  return Error::System(win_error::kFailedServiceControllerConnect,
                       "StartServiceCtrlDispatcher " + std::string(name) +
                           ": The service process could not connect to the service controller.");
}

Result<ServiceHandle> ServiceHandle::Open(std::string_view name) { return NoSuchService(name); }

Result<ServiceState> ServiceHandle::Control(ServiceControl) { return NotOpen(); }

Result<ServiceState> ServiceHandle::QueryState() { return NotOpen(); }

}  // namespace brivel::platform
