// The service dispatcher and the service manager client.
#include "platform/service_manager.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"

// After windows.h, which it builds on.
#include <tlhelp32.h>

namespace brivel::platform {
namespace {

// Whether the token's groups hold `rid` of the NT authority (S-1-5-rid).
Result<bool> TokenHasGroup(HANDLE token, DWORD rid) {
  // The first call has no buffer, so it fails by design and only stores the needed byte count in
  // size; the second call fills a buffer of that size. A size still 0 means the query itself
  // failed.
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  if (size == 0) return win32::LastError("GetTokenInformation");
  std::vector<uint8_t> buf(size);
  if (!GetTokenInformation(token, TokenGroups, buf.data(), size, &size)) {
    return win32::LastError("GetTokenInformation");
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&nt, 1, rid, 0, 0, 0, 0, 0, 0, 0, &sid)) {
    return win32::LastError("AllocateAndInitializeSid");
  }
  // The Sid pointers inside TOKEN_GROUPS point into buf, so buf has to live until the loop below
  // is done.
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buf.data());
  bool found = false;
  for (DWORD i = 0; i < groups->GroupCount && !found; ++i) found = EqualSid(groups->Groups[i].Sid, sid) != FALSE;
  // A SID from AllocateAndInitializeSid is given back with FreeSid; nothing returns between the
  // allocation and this line.
  FreeSid(sid);
  return found;
}

// The handler's side of a running service: control requests queued by the
// dispatcher's control handler, status reports passed on to the manager.
class DispatchedService : public ServiceContext {
 public:
  DispatchedService(std::wstring name, ServiceHandler handler)
      : name_(std::move(name)), handler_(std::move(handler)) {}

  // Called by the handler. Blocks without a timeout until Control has queued a request, then hands
  // requests out in order of arrival. The predicate covers both spurious wakeups and a request
  // queued before the wait began.
  ServiceControl NextControl() override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !controls_.empty(); });
    ServiceControl c = controls_.front();
    controls_.pop_front();
    return c;
  }

  // The cast passes the enum's number on unchanged, so ServiceState has to keep the values of the
  // SERVICE_* states. Needs status_, which Main sets before it calls the handler.
  void ReportStatus(ServiceState state, bool accept_stop) override {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = static_cast<DWORD>(state);
    // Interrogate needs no bit here: the manager delivers it whatever the mask says.
    s.dwControlsAccepted = accept_stop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    if (state == ServiceState::kStartPending || state == ServiceState::kStopPending) {
      // Pending reports share one rising counter, by which the manager sees progress. Two
      // start-pending reports carry 1 and 2, and a later stop-pending report carries 3; other
      // states leave checkpoint and hint at zero.
      s.dwCheckPoint = ++checkpoint_;
      s.dwWaitHint = 10000;
    }
    SetServiceStatus(status_, &s);
  }

  // ServiceMain of the dispatcher, on the dispatcher's thread.
  void Main() {
    // Passes this as the context that Control casts back. It comes before the handler runs, since
    // ReportStatus needs the status handle.
    status_ = RegisterServiceCtrlHandlerExW(name_.c_str(), &DispatchedService::Control, this);
    if (status_ == nullptr) return;
    // The handler runs for the whole life of the service; its return is what ends the service.
    ServiceExit exit = handler_(*this);
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = SERVICE_STOPPED;
    // A service's own code travels in the second field, with ERROR_SERVICE_SPECIFIC_ERROR in the
    // first as the marker. A specific exit code 3 gives that marker and 3; a plain 3 goes into
    // dwWin32ExitCode alone.
    if (exit.service_specific) {
      s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      s.dwServiceSpecificExitCode = exit.exit_code;
    } else {
      s.dwWin32ExitCode = exit.exit_code;
    }
    // Must be the last report: once the service counts as stopped, StartServiceCtrlDispatcherW may
    // return and this object may go away.
    SetServiceStatus(status_, &s);
  }

  const std::wstring& name() const { return name_; }

 private:
  // Runs on the thread that called the dispatcher while the handler runs on another, so it only
  // queues the request and returns at once. Acting on it, and answering an interrogate with a
  // status, is left to the handler.
  static DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<DispatchedService*>(context);
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
      case SERVICE_CONTROL_INTERROGATE: {
        std::lock_guard<std::mutex> lock(self->mu_);
        self->controls_.push_back(static_cast<ServiceControl>(control));
        self->cv_.notify_one();
        return NO_ERROR;
      }
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  std::wstring name_;
  ServiceHandler handler_;
  SERVICE_STATUS_HANDLE status_ = nullptr;
  // Written only by ReportStatus, without a lock.
  DWORD checkpoint_ = 0;
  // Guards controls_, which the control thread fills and the handler's thread empties.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ServiceControl> controls_;
};

// The dispatcher calls ServiceMain without a context of ours; the one service
// of this process is reached through this pointer while the dispatcher runs.
DispatchedService* g_service = nullptr;

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  if (g_service != nullptr) g_service->Main();
}

HANDLE InterruptEvent() {
  // Manual reset and initially unsignalled: an interrupt stays visible until WaitForInterrupt
  // resets it. Created on first use and kept for the life of the process.
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// The system calls this on a thread of its own, hence the event to wake the waiting one. TRUE
// keeps the default handler from ending the process; other events are passed on.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    SetEvent(InterruptEvent());
    return TRUE;
  }
  return FALSE;
}

// Whether the process was started by the service manager (services.exe).
bool StartedByServiceManager() {
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.is_valid()) return false;
  DWORD self = GetCurrentProcessId(), parent = 0;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless dwSize is set beforehand.
  e.dwSize = sizeof(e);
  for (BOOL more = Process32FirstW(snapshot.get(), &e); more; more = Process32NextW(snapshot.get(), &e)) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  }
  // A second pass over the same snapshot, because the parent's entry may stand before our own. If
  // our entry was not found, parent is 0 and the loop is skipped.
  e.dwSize = sizeof(e);
  for (BOOL more = Process32FirstW(snapshot.get(), &e); more && parent != 0;
       more = Process32NextW(snapshot.get(), &e)) {
    if (e.th32ProcessID == parent) return lstrcmpiW(e.szExeFile, L"services.exe") == 0;
  }
  return false;
}

}  // namespace

Result<bool> IsInteractiveSession() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return win32::LastError("OpenProcessToken");
  // Closes the token on every return below; the raw variable stays usable until then.
  win32::Handle owned(token);
  // A service's token carries the SERVICE group, an interactive logon's
  // the INTERACTIVE group. wine gives every process the same token, so the
  // service manager as parent also marks a service.
  auto service = TokenHasGroup(token, SECURITY_SERVICE_RID);
  if (!service.ok()) return service.error();
  // The service check wins: a token holding both groups counts as not interactive.
  if (service.value() || StartedByServiceManager()) return false;
  return TokenHasGroup(token, SECURITY_INTERACTIVE_RID);
}

void WaitForInterrupt() {
  // Fetched before the handler is registered, so the event already exists when the first Ctrl+C
  // arrives.
  HANDLE event = InterruptEvent();
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  WaitForSingleObject(event, INFINITE);
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  // Reset only after the handler is gone, so that a later call waits for a new interrupt.
  ResetEvent(event);
}

// Blocks until the service has stopped. A second call while one is running fails, as g_service can
// point to one service only. In a process the service manager did not start, the dispatcher call
// fails and its error is returned.
Error RunServiceDispatcher(std::string_view name, ServiceHandler handler) {
  if (g_service != nullptr) return win32::SystemError(win_error::kInvalidFunction, "StartServiceCtrlDispatcher", name);
  DispatchedService service(win32::Wide(name), std::move(handler));
  g_service = &service;
  // The service table wants a writable string, while name() gives a const one; the copy outlives
  // the dispatcher call.
  std::wstring wname = service.name();
  SERVICE_TABLE_ENTRYW table[] = {{wname.data(), &ServiceMain}, {nullptr, nullptr}};
  BOOL ok = StartServiceCtrlDispatcherW(table);
  Error err = ok ? Error() : win32::LastError("StartServiceCtrlDispatcher", name);
  g_service = nullptr;
  return err;
}

Result<ServiceHandle> ServiceHandle::Open(std::string_view name) {
  OsHandle<HandleKind::kService, SC_HANDLE> manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.is_valid()) return win32::LastError("OpenSCManager");
  // Asks only for the rights that Control and QueryState use. If this fails, the manager handle is
  // closed by its owner.
  SC_HANDLE service = OpenServiceW(manager.get(), win32::Wide(name).c_str(),
                                   SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
  if (service == nullptr) return win32::LastError("OpenService", name);
  // release() gives up ownership without closing, so the returned object now owns both handles.
  return ServiceHandle(reinterpret_cast<intptr_t>(manager.release()), reinterpret_cast<intptr_t>(service));
}

// Returns the state the manager reports along with the request. After a stop this may still be a
// pending state, so a caller that needs the end has to follow with QueryState.
Result<ServiceState> ServiceHandle::Control(ServiceControl control) {
  SERVICE_STATUS s{};
  if (!ControlService(reinterpret_cast<SC_HANDLE>(service_.get()), static_cast<DWORD>(control), &s)) {
    return win32::LastError("ControlService");
  }
  return static_cast<ServiceState>(s.dwCurrentState);
}

Result<ServiceState> ServiceHandle::QueryState() {
  SERVICE_STATUS s{};
  if (!QueryServiceStatus(reinterpret_cast<SC_HANDLE>(service_.get()), &s)) return win32::LastError("QueryServiceStatus");
  return static_cast<ServiceState>(s.dwCurrentState);
}

}  // namespace brivel::platform
