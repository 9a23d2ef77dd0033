// Child processes through CreateProcessW, with pipes for the standard streams.
#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/ascii.h"
#include "platform/system_info.h"
#include "platform/win32/fs_redirection.h"
#include "platform/win32/test_settings.h"
#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"

namespace brivel::platform {
namespace {

using win32::Handle;

// Inheritable handles reach every child created while they exist; creating
// them and the child under one lock keeps one command's pipes out of another
// command started at the same moment on another thread.
std::mutex& InheritLock() {
  static std::mutex lock;
  return lock;
}

bool NeedsQuotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::string QuoteArgument(std::string_view arg) {
  if (!NeedsQuotes(arg)) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// The program always goes in quoted when it needs to be: with a blank in
// its path, the child would otherwise read its own name as two arguments.
std::string CommandLine(const ProcessSpec& spec) {
  std::string line = QuoteArgument(spec.program);
  for (const auto& a : spec.args) {
    line += ' ';
    line += spec.raw_command_line ? a : QuoteArgument(a);
  }
  return line;
}

bool IsBareName(std::string_view p) { return p.find_first_of("\\/:") == std::string_view::npos; }

bool IsAbsolute(std::string_view p) {
  return (p.size() >= 2 && p[1] == ':') || (!p.empty() && (p[0] == '\\' || p[0] == '/'));
}

std::string WithBackslashes(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// The executable to start, as the full path handed to CreateProcessW as its
// application name: without one, CreateProcessW looks a name up in the
// program directory and the working directory before the system directory,
// and tries the blank-separated beginnings of an unquoted path ("C:\Program"
// for "C:\Program Files\..."), so a planted file would run instead.
Result<std::string> ApplicationName(const std::string& program) {
  if (program.empty()) return win32::SystemError(ERROR_FILE_NOT_FOUND, "CreateProcess", "(empty program name)");
  if (win32::HasNul(program)) return win32::NulInPath("CreateProcess");
  if (!IsBareName(program)) {
    if (IsAbsolute(program)) return WithBackslashes(program);
    std::string dir = ProgramDirectory();
    if (dir.empty()) return win32::SystemError(ERROR_PATH_NOT_FOUND, "CreateProcess", program);
    return (WinPath(dir) / WithBackslashes(program)).str();
  }
  // A test build may name a directory of stand-ins for the system's tools.
  const std::string& tools = win32::GetTestSettings().tool_directory;
  auto sys = tools.empty() ? SystemDirectory() : Result<std::string>(tools);
  if (!sys.ok()) return sys.error();
  std::string name = program;
  if (name.find('.') == std::string::npos) name += ".exe";
  if (EqualsIgnoreCase(name, "powershell.exe"))
    return (WinPath(sys.value()) / "WindowsPowerShell" / "v1.0" / name).str();
  return (WinPath(sys.value()) / name).str();
}

// Console tools read a pipe in the console input code page (a tool started
// without a console gets a new one, which starts in the OEM code page), not
// in UTF-8. Text that page cannot hold is refused rather than sent with
// replacement characters in it.
Result<std::string> ToConsoleInput(const std::string& utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return utf8;
  UINT cp = GetConsoleCP();
  if (cp == 0) cp = GetOEMCP();
  if (cp == CP_UTF8) return utf8;
  std::wstring wide = win32::Wide(utf8);
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, &lossy);
  if (n == 0) return win32::LastError("WideCharToMultiByte", "code page " + std::to_string(cp));
  if (lossy) {
    return win32::SystemError(ERROR_NO_UNICODE_TRANSLATION, "standard input",
                              "(characters that console code page " + std::to_string(cp) + " cannot hold)");
  }
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// The start-up information of the hand-over start. Its size field carries
// the size of the 32-bit structure, which the release is.
#if defined(__i386__)
static_assert(sizeof(STARTUPINFOW) == 68, "STARTUPINFOW of a 32-bit program");
#endif
constexpr DWORD kStartupInfoSize = sizeof(STARTUPINFOW);

struct Pipe {
  Handle read, write;
};

// The standard input pipe's buffer; the text goes in pieces no larger.
constexpr DWORD kStdinBuffer = 64 * 1024;

// A pipe whose child's end is inheritable.
Result<Pipe> MakePipe(bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, child_reads ? kStdinBuffer : 0)) return win32::LastError("CreatePipe");
  Pipe p{Handle(r), Handle(w)};
  HANDLE parent_end = child_reads ? w : r;
  if (!SetHandleInformation(parent_end, HANDLE_FLAG_INHERIT, 0)) return win32::LastError("SetHandleInformation");
  return p;
}

Result<Handle> NullDevice(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastError("CreateFile", "NUL");
  return Handle(h);
}

// Reads a pipe to its end on a thread of its own.
class Drain {
 public:
  Drain(Handle pipe, std::string* out) : pipe_(std::move(pipe)), thread_([this, out] { Run(out); }) {}
  ~Drain() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run(std::string* out) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe_.get(), buf, sizeof(buf), &n, nullptr) && n > 0) out->append(buf, n);
  }
  Handle pipe_;
  std::thread thread_;
};

struct Child {
  Handle process;
  Handle stdin_write, stdout_read, stderr_read;
  // The agent's own view of the child's standard input, to see when the
  // child has taken what was written.
  Handle stdin_peek;
};

// Creates the child. Its standard streams are pipes where input or capture
// is asked for and `pipes` allows, the null device otherwise; the hand-over form
// gives it null handles on the interactive desktop instead.
Result<Child> Start(const ProcessSpec& spec, bool pipes) {
  auto application = ApplicationName(spec.program);
  if (!application.ok()) return application.error();
  std::wstring app = win32::Wide(application.value());
  std::wstring cmd = win32::Wide(CommandLine(spec));
  std::wstring desktop = L"winsta0\\default";
  STARTUPINFOW si{};
  si.cb = kStartupInfoSize;
  si.dwFlags = STARTF_USESTDHANDLES;
  Child child;
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard<std::mutex> lock(InheritLock());
    Handle in_child, out_child, err_child;
    if (spec.raw_command_line || spec.hand_over) {
      si.lpDesktop = desktop.data();
    } else {
      if (spec.stdin_text && pipes) {
        auto p = MakePipe(true);
        if (!p.ok()) return p.error();
        in_child = std::move(p.value().read);
        child.stdin_write = std::move(p.value().write);
        HANDLE peek = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), in_child.get(), GetCurrentProcess(), &peek, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
          return win32::LastError("DuplicateHandle");
        }
        child.stdin_peek.reset(peek);
      } else {
        auto n = NullDevice(false);
        if (!n.ok()) return n.error();
        in_child = std::move(n.value());
      }
      for (int i = 0; i < 2; ++i) {
        Handle& child_end = i == 0 ? out_child : err_child;
        if (spec.capture && pipes) {
          auto p = MakePipe(false);
          if (!p.ok()) return p.error();
          child_end = std::move(p.value().write);
          (i == 0 ? child.stdout_read : child.stderr_read) = std::move(p.value().read);
        } else {
          auto n = NullDevice(true);
          if (!n.ok()) return n.error();
          child_end = std::move(n.value());
        }
      }
      si.hStdInput = in_child.get();
      si.hStdOutput = out_child.get();
      si.hStdError = err_child.get();
    }
    // Every start of a program passes here; only CreateProcessW, which
    // opens the executable, needs the redirection off.
    DWORD start_error = 0;
    {
      win32::FsRedirectionOff redirection_off;
      if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        start_error = GetLastError();
    }
    if (start_error != 0) return win32::SystemError(start_error, "CreateProcess", spec.program);
  }
  // The child is followed through its process handle only.
  Handle thread(pi.hThread);
  child.process.reset(pi.hProcess);
  return child;
}

// Whether the child has taken everything written so far; false once it
// has ended (nothing more will be read).
bool WaitUntilTaken(const Child& child) {
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(child.stdin_peek.get(), nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return true;
    if (WaitForSingleObject(child.process.get(), 2) != WAIT_TIMEOUT) return false;
  }
}

// Hands `text` to the child one line at a time, each once the child has
// read the previous one. Interpreters may read a pipe a line at a time and
// drop whatever one read returned beyond the first line (wine's cmd.exe
// does); a pipe that never holds more than one line keeps every line.
// Writing only into an empty pipe, at most its buffer at once, also means a
// write never blocks on a child that stopped reading.
void FeedLines(const Child& child, std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t len = end == std::string_view::npos ? text.size() : end + 1;
    len = std::min<size_t>(len, kStdinBuffer);
    if (!WaitUntilTaken(child)) return;
    DWORD n = 0;
    if (!WriteFile(child.stdin_write.get(), text.data(), static_cast<DWORD>(len), &n, nullptr)) return;
    text.remove_prefix(n);
  }
}

Error WaitExit(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return win32::LastError("WaitForSingleObject");
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return win32::LastError("GetExitCodeProcess");
  if (code != 0) return Error::ExitStatus(static_cast<int>(code));
  return {};
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& spec) {
  ProcessResult result;
  std::string input;
  if (spec.stdin_text) {
    auto converted = ToConsoleInput(*spec.stdin_text);
    if (!converted.ok()) {
      result.error = converted.error();
      return result;
    }
    input = std::move(converted).value();
  }
  auto started = Start(spec, true);
  if (!started.ok()) {
    result.error = started.error();
    return result;
  }
  Child& child = started.value();
  {
    Drain out(std::move(child.stdout_read), &result.std_out);
    Drain err(std::move(child.stderr_read), &result.std_err);
    if (child.stdin_write.is_valid()) FeedLines(child, input);
    result.error = WaitExit(child.process.get());
    child.stdin_write.reset();
    child.stdin_peek.reset();
    out.Join();
    err.Join();
  }
  return result;
}

Error StartDetached(const ProcessSpec& spec) {
  auto started = Start(spec, false);
  return started.ok() ? Error() : started.error();
}

std::string SelfExecutablePath() { return win32::Narrow(win32::ModulePath()); }

void ExitProcess(int code) {
  std::cout.flush();
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace brivel::platform
