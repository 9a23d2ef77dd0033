/*
 * Fixtures and helpers that give the Win32 tests real system objects to work on and take them away
 * again: scratch directories, a registered service, a drive letter mapped through wine, plus small
 * file and access list readers. The objects are tied to scope, created in SetUp or a constructor
 * and undone in TearDown or a destructor, and cleanup ignores errors. A constructor cannot use
 * ASSERT, so a failed one leaves an empty member, a null handle or an empty root, which the test
 * has to check before going on.
 */
#include "tests/win32/win32_test_util.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "platform/files.h"
#include "platform/system_info.h"

// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace brivel::win32_test {
namespace {

// Passing -1 makes both calls count the terminating null, so n is one more than the text: L"C:"
// gives n = 3 and a string of size 2. The second call writes that null onto the string's own
// terminator. A failed first call gives n = 0 and an empty result.
std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// Works depth first, as Windows removes only empty directories. The recursion relies on
// ListDirectory leaving out the "." and ".." entries. Errors are dropped, so a file still held
// open leaves its directory behind.
void RemoveTree(const std::string& path) {
  auto entries = platform::ListDirectory(path);
  if (entries.ok()) {
    for (const auto& e : entries.value()) {
      std::string child = path + "\\" + e.name;
      if (e.is_directory) {
        RemoveTree(child);
      } else {
        // DeleteFile refuses read-only files, and some tests make them, so the attributes are
        // reset first.
        Discard(platform::SetFileAttributes(child, platform::kAttrNormal));
        Discard(platform::RemoveFile(child));
      }
    }
  }
  Discard(platform::RemoveDirectory(path));
}

}  // namespace

void ScratchDir::SetUp() {
  // Shared by every fixture in the process, so each attempt in any test gets a new number.
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  ASSERT_GT(n, 0u);
  std::string base = Narrow(tmp);
  // GetTempPath ends its answer with a backslash, and the prefix below adds its own.
  if (!base.empty() && base.back() == '\\') base.pop_back();
  // Wine hands out process ids again once they are free, so a name made of
  // the id can be one an earlier test program used and could not remove:
  // only a directory this call creates itself is fresh.
  const std::string prefix = base + "\\brivel-test-" + std::to_string(GetCurrentProcessId()) + "-";
  for (int tries = 0; tries < 1000; ++tries) {
    std::string candidate = prefix + std::to_string(counter++);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      dir_ = candidate;
      return;
    }
    // A name already taken moves on to the next number; any other error would repeat for every
    // name, so it ends the setup at once.
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << candidate;
  }
  FAIL() << "no fresh directory under " << base;
}

void ScratchDir::TearDown() {
  // dir_ is empty when SetUp failed. RemoveTree would then build its children as \name, at the
  // root of the current drive.
  if (!dir_.empty()) RemoveTree(dir_);
}

RegisteredService::RegisteredService(const std::string& name, const std::string& display_name,
                                     const std::string& command) {
  manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  EXPECT_NE(manager_, nullptr) << GetLastError();
  if (manager_ == nullptr) return;
  service_ = CreateServiceA(manager_, name.c_str(), display_name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr);
  EXPECT_NE(service_, nullptr) << GetLastError();
}

// Either handle may be null after a failed constructor. The stop comes before the delete because
// DeleteService only marks the service: it goes away once it has stopped and its last handle is
// closed.
RegisteredService::~RegisteredService() {
  if (service_ != nullptr) {
    SERVICE_STATUS s{};
    // The result is ignored, since a service that never ran or has already stopped refuses the
    // request.
    ControlService(service_, SERVICE_CONTROL_STOP, &s);
    DeleteService(service_);
    CloseServiceHandle(service_);
  }
  if (manager_ != nullptr) CloseServiceHandle(manager_);
}

std::string ChildPath() { return platform::ProgramDirectory() + "\\" + BRIVEL_WIN32_CHILD; }

std::string AgentPath() {
  // Wine maps Z: to the Unix root by default, so /a/b.exe becomes Z:\a\b.exe.
  std::string path = std::string("Z:") + BRIVEL_AGENT_HOST_PATH;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Wine's ntdll exports wine_get_version and the one in Windows does not.
bool RunningOnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// Wine's own request to its mount manager, as winecfg makes it: define the
// drive `letter` as the Unix directory at mount_point_offset, or remove it
// with type DRIVE_NO_ROOT_DIR.
struct MountmgrUnixDrive {
  // Wine reads this layout as raw bytes, so order and widths must not change. The offsets count
  // from the start of the struct, and size covers the strings behind it as well.
  ULONG size;
  ULONG type;
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset;
  USHORT device_offset;
  USHORT label_offset;
};
// The access bits are part of the code, so the device has to be opened for both reading and
// writing.
constexpr DWORD kDefineUnixDrive = CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

bool DefineUnixDrive(wchar_t letter, const std::string& unix_path) {
  HANDLE mgr = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (mgr == INVALID_HANDLE_VALUE) return false;
  // The struct, the path and its terminator share one buffer. Zero filling supplies the terminator
  // and leaves the offsets that are not set at 0. A path of 6 bytes adds 7.
  std::vector<char> buf(sizeof(MountmgrUnixDrive) + unix_path.size() + 1, '\0');
  auto* drive = reinterpret_cast<MountmgrUnixDrive*>(buf.data());
  drive->size = static_cast<ULONG>(buf.size());
  drive->type = unix_path.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
  drive->letter = letter;
  if (!unix_path.empty()) {
    drive->mount_point_offset = sizeof(MountmgrUnixDrive);
    unix_path.copy(buf.data() + sizeof(MountmgrUnixDrive), unix_path.size());
  }
  BOOL ok = DeviceIoControl(mgr, kDefineUnixDrive, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, nullptr,
                            nullptr);
  CloseHandle(mgr);
  return ok != FALSE;
}

}  // namespace

// root_ stays empty unless a drive was really defined, for instance when not running on wine,
// which is not reported as a failure.
MappedDrive::MappedDrive(const std::string& directory) {
  using UnixName = char*(CDECL*)(const WCHAR*);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return;
  if (!platform::CreateDirectories(directory).ok()) {
    ADD_FAILURE() << "cannot create " << directory;
    return;
  }
  std::wstring wide(static_cast<size_t>(directory.size()), L'\0');
  // One unit per UTF-8 byte is enough room, as UTF-16 never needs more: é is 2 bytes and 1 unit,
  // an emoji 4 bytes and 2 units. The resize then cuts the string to what was written.
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, directory.data(), static_cast<int>(directory.size()),
                                                      wide.data(), static_cast<int>(wide.size()))));
  char* path = unix_name(wide.c_str());
  if (path == nullptr) return;
  std::string unix_path = path;
  // Wine allocates the name on the process heap and leaves it to the caller to free, so it is
  // copied first.
  HeapFree(GetProcessHeap(), 0, path);
  DWORD used = GetLogicalDrives();
  // Bit 0 of the mask is A:, so P: is bit 15. The range stops before Z:, which AgentPath needs.
  // Only the first free letter is tried, whether or not it works.
  for (wchar_t letter = L'P'; letter <= L'Y'; ++letter) {
    if (used & (1u << (letter - L'A'))) continue;
    if (DefineUnixDrive(static_cast<wchar_t>(letter - L'A' + L'a'), unix_path)) root_ = std::string(1, static_cast<char>(letter)) + ":\\";
    return;
  }
}

MappedDrive::~MappedDrive() {
  // An empty path asks for removal.
  if (!root_.empty()) DefineUnixDrive(static_cast<wchar_t>(std::tolower(root_[0])), "");
}

// The owner and the list both point into the one block behind sd, so it is freed last, after every
// SID has been turned into text.
void ReadAccessList(const std::string& path, std::vector<std::string>* sids, std::string* owner) {
  PACL dacl = nullptr;
  PSID owner_sid = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner_sid, nullptr,
                                  &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
  auto text = [](PSID sid) {
    char* s = nullptr;
    std::string out = ConvertSidToStringSidA(sid, &s) ? s : "?";
    // After a failed conversion s is still null, which LocalFree accepts.
    LocalFree(s);
    return out;
  };
  *owner = owner_sid != nullptr ? text(owner_sid) : "";
  sids->clear();
  // A null DACL skips the loop and gives an empty list, just as a DACL without entries does.
  for (WORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Deny entries and those granting nothing are left out. The SID is stored inline, beginning at
    // SidStart.
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Mask != 0)
      sids->push_back(text(&allowed->SidStart));
  }
  // Sorted so that a comparison does not depend on the order of the entries; a SID with two
  // entries appears twice.
  std::sort(sids->begin(), sids->end());
  LocalFree(sd);
}

void WriteTestFile(const std::string& path, const std::string& data) {
  // CREATE_ALWAYS empties an existing file, so shorter data leaves no old tail.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
  CloseHandle(h);
}

// True for directories as well, and false when the attributes cannot be read for any reason.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace brivel::win32_test
