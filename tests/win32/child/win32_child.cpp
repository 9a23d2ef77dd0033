// A child program for the Windows process tests. The first argument picks
// what it does:
//   exit N           ends with exit code N
//   lines            echoes standard input line by line until a line "exit",
//                    then writes the number of lines to standard error
//   args             writes each argument after "args" as read back by
//                    CommandLineToArgvW, one "[arg]" per line
//   touch-after MS F sleeps MS milliseconds, then creates the file F
//   app-exit N W     ends through app::Exit(N, W)
//   service NAME F   runs as service NAME under the service dispatcher:
//                    writes to the file F whether its session counts as
//                    interactive, then reports start pending, running, and
//                    stopped on a stop request
//   platform-exit N  writes "N:unflushed" to buffered standard output and
//                    ends through platform::ExitProcess(N)
//   system-tools DIR makes DIR its working directory, then runs cmd.exe,
//                    powershell.exe, diskpart.exe and net through the system
//                    layer and writes one line per tool: its name and error
//                    code, then cmd's output
// A copy under another file name is a planted tool instead: whatever its
// arguments, it writes its command line to "<its path>.ran", prints
// "planted" and ends with 0.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "main/exit.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "utils/execute_script.h"

namespace {

int Lines() {
  std::string line;
  int count = 0;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "exit") break;
    std::cout << line << "\n";
    ++count;
  }
  std::cout.flush();
  std::cerr << count;
  return 0;
}

int Args() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 2; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    std::cout << "[" << s << "]\n";
  }
  LocalFree(argv);
  return 0;
}

int TouchAfter(const char* ms, const char* path) {
  ::Sleep(static_cast<DWORD>(std::atoi(ms)));
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 2;
  CloseHandle(h);
  return 0;
}

void WriteText(const char* path, const std::string& text) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
}

int Service(const char* name, const char* marker) {
  using namespace brivel::platform;
  auto interactive = IsInteractiveSession();
  WriteText(marker, interactive.ok() ? (interactive.value() ? "interactive" : "not interactive")
                                     : interactive.error().message());
  brivel::Error err = RunServiceDispatcher(name, [](ServiceContext& ctx) {
    ctx.ReportStatus(ServiceState::kStartPending, false);
    ctx.ReportStatus(ServiceState::kRunning, true);
    for (;;) {
      ServiceControl c = ctx.NextControl();
      if (c == ServiceControl::kInterrogate) ctx.ReportStatus(ServiceState::kRunning, true);
      if (c == ServiceControl::kStop || c == ServiceControl::kShutdown) {
        ctx.ReportStatus(ServiceState::kStopPending, false);
        return ServiceExit{false, 0};
      }
    }
  });
  return err ? 1 : 0;
}

std::wstring ModulePath() {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return std::wstring(path, n);
}

bool IsPlanted() {
  std::wstring path = ModulePath();
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  return lstrcmpiW(name.c_str(), L"win32_child.exe") != 0;
}

int Planted() {
  std::wstring marker = ModulePath() + L".ran";
  HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const wchar_t* line = GetCommandLineW();
    DWORD n = 0;
    WriteFile(h, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &n, nullptr);
    CloseHandle(h);
  }
  std::cout << "planted\n";
  return 0;
}

int SystemTools(const char* dir) {
  using namespace brivel::utils;
  using brivel::app::GetErrorCode;
  if (!SetCurrentDirectoryA(dir)) return 2;
  CommandResult cmd = ExecuteScript(false, "echo real-cmd");
  std::cout << "cmd " << GetErrorCode(cmd.error) << "\n";
  std::cout << "powershell " << GetErrorCode(ExecuteScriptPowershell("exit 0").error) << "\n";
  std::cout << "diskpart " << GetErrorCode(RunDiskpart("exit").error) << "\n";
  brivel::platform::ProcessSpec net;
  net.program = "net";
  net.args = {"help"};
  std::cout << "net " << GetErrorCode(brivel::platform::RunProcess(net).error) << "\n";
  std::cout << cmd.std_out;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Bytes as written: no line-end translation on the way out.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (IsPlanted()) return Planted();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "lines") return Lines();
  if (mode == "args") return Args();
  if (mode == "touch-after" && argc > 3) return TouchAfter(argv[2], argv[3]);
  if (mode == "service" && argc > 3) return Service(argv[2], argv[3]);
  if (mode == "system-tools" && argc > 2) return SystemTools(argv[2]);
  if (mode == "app-exit" && argc > 3) brivel::app::Exit(std::atoi(argv[2]), argv[3]);
  if (mode == "platform-exit" && argc > 2) {
    std::cout << argv[2] << ":unflushed";
    brivel::platform::ExitProcess(std::atoi(argv[2]));
  }
  std::fprintf(stderr, "win32_child: unknown mode\n");
  return 100;
}
