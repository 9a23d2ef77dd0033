// Libraries of the emulated machine are ELF shared objects kept under their
// Windows names (libfwcfg.dll), found where Windows' safe search would look
// first: the program directory, then the system directory.
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <vector>

#include "platform/posix/machine.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"

namespace brivel::platform {
namespace {

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "C:\x" and "C:/x" count as absolute; "x.dll" and "C:x" do not and are looked up in the two
// directories instead.
bool IsAbsoluteWindowsPath(std::string_view name) {
  return name.size() >= 3 && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// The host file `name` stands for; empty when no candidate exists.
std::string Find(std::string_view name) {
  // The order of this list is the search order: the first candidate that is a regular file wins.
  std::vector<std::string> candidates;
  if (IsAbsoluteWindowsPath(name)) {
    candidates.emplace_back(name);
  } else {
    std::string program = ProgramDirectory();
    if (!program.empty()) candidates.push_back((WinPath(program) / name).str());
    auto system = SystemDirectory();
    if (system.ok()) candidates.push_back((WinPath(system.value()) / name).str());
  }
  for (const auto& windows_path : candidates) {
    auto host = posix::Machine::Get().HostPath(windows_path);
    // A candidate that has no host path, or is a directory, is passed over and the search goes on.
    if (host.ok() && IsRegularFile(host.value())) return host.value();
  }
  return "";
}

}  // namespace

// The two failures carry different codes: kModNotFound when no file was found, kBadExeFormat when
// the file is there but the loader refuses it, for example because it is not an ELF object or one
// of its own dependencies is missing.
Result<DynamicLibrary> DynamicLibrary::Load(std::string_view name) {
  std::string host = Find(name);
  if (host.empty()) {
    posix::SetLastError(win_error::kModNotFound);
    return Error::System(win_error::kModNotFound,
                         "LoadLibrary " + std::string(name) + ": The specified module could not be found.");
  }
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from satisfying those of libraries loaded afterwards.
  void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    posix::SetLastError(win_error::kBadExeFormat);
    return Error::System(win_error::kBadExeFormat,
                         "LoadLibrary " + std::string(name) + ": " + (why != nullptr ? why : "not loadable"));
  }
  return DynamicLibrary(handle);
}

Result<void*> DynamicLibrary::Symbol(std::string_view name) const {
  if (!handle_.is_valid()) return Error::System(win_error::kInvalidHandle, "library is not loaded");
  dlerror();
  // The copy supplies the terminating NUL, which a string_view need not have.
  void* sym = dlsym(handle_.get(), std::string(name).c_str());
  if (sym == nullptr) {
    posix::SetLastError(win_error::kProcNotFound);
    return Error::System(win_error::kProcNotFound,
                         "GetProcAddress " + std::string(name) + ": The specified procedure could not be found.");
  }
  return sym;
}

}  // namespace brivel::platform
