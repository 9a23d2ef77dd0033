// Files through the wide-character Win32 file API.
#include "platform/files.h"

#include <atomic>

#include "platform/win32/file_flags.h"
#include "platform/win32/win32_util.h"
#include "platform/win_errors.h"

// After windows.h, which it builds on.
#include <sddl.h>

namespace brivel::platform {
namespace {

using win32::Handle;

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

// The two 32-bit halves form one tick count; the delta moves its origin to 1970, and ten ticks
// make a microsecond. 116444736010000000 ticks become 1,000,000 us, one second after 1970 began.
FileTime FromFiletime(const FILETIME& ft) {
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  auto us = std::chrono::microseconds((ticks - kEpochDelta) / 10);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(us));
}

// Reverses FromFiletime to the microsecond only: a file time read and written back can lose its
// last 100-ns digit.
FILETIME ToFiletime(FileTime t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  auto ticks = static_cast<uint64_t>(us * 10 + kEpochDelta);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// The path splitting below looks for backslashes alone, so "C:/a/b" has to become "C:\a\b" first.
std::string WithBackslashes(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// Security attributes that give full access to SYSTEM and the
// Administrators group alone, inheriting nothing from the directory. Both
// are well-known SIDs, valid on an offline image too. A directory passes
// the list on to what is created in it.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool directory = false) {
    const wchar_t* sddl = directory ? L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" : L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    // On failure sd_ stays null and the system's last error is left for the caller to report.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd_, nullptr)) {
      sa_.lpSecurityDescriptor = sd_;
    }
  }
  ~OwnerOnly() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  // sa_ points at the memory sd_ owns, so a copy would free the same descriptor twice.
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  // Null means the descriptor could not be built. The create calls take null as default security,
  // so a caller that needs the restriction has to test for null before passing this on.
  SECURITY_ATTRIBUTES* get() { return sd_ != nullptr ? &sa_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Stops at the first failed write; what earlier rounds wrote stays in the file.
Error WriteAll(HANDLE h, std::string_view data, std::string_view path) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    // The system call takes a 32-bit length, so each piece is capped at 1 GiB: 2.5 GiB goes out as
    // 1, 1 and 0.5 GiB. Adding the reported count also covers a short write.
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!::WriteFile(h, data.data() + done, want, &n, nullptr)) return win32::LastError("WriteFile", path);
    done += n;
  }
  return {};
}

// Whether process `pid` still runs; unknown counts as running.
bool ProcessRunning(DWORD pid) {
  // An id that belongs to no process fails with ERROR_INVALID_PARAMETER. Other failures, such as
  // denied access, do not prove that the process is gone.
  Handle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!h.is_valid()) return GetLastError() != ERROR_INVALID_PARAMETER;
  // A process handle becomes signaled when its process ends, so a wait of zero times out only
  // while it still runs.
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

// The writer's process id in `entry`, a name "<name>.tmp<pid>_<n>"; 0 when
// it is not one.
DWORD WriterOfTemporary(std::wstring_view entry) {
  // The last mark counts: "a.tmp.tmp812_3" yields 812. A mark at position 0 has no file name
  // before it and is refused.
  const size_t mark = entry.rfind(L".tmp");
  if (mark == std::wstring_view::npos || mark == 0) return 0;
  std::wstring_view rest = entry.substr(mark + 4);
  size_t i = 0;
  uint64_t pid = 0;
  // Ten digits are enough for 4294967295 and cannot overflow 64 bits; an eleventh digit fails the
  // '_' test on the next line.
  for (; i < rest.size() && i < 10 && rest[i] >= L'0' && rest[i] <= L'9'; ++i) pid = pid * 10 + (rest[i] - L'0');
  if (i == 0 || i == rest.size() || rest[i] != L'_' || pid > 0xFFFFFFFFu || pid == 0) return 0;
  // Only digits may follow the '_', and at least one: "a.tmp812_3" yields 812, while "a.tmp812_"
  // and "a.tmp812_3.bak" yield 0 and so are never deleted.
  size_t digits = 0;
  for (size_t j = i + 1; j < rest.size(); ++j, ++digits)
    if (rest[j] < L'0' || rest[j] > L'9') return 0;
  return digits == 0 ? 0 : static_cast<DWORD>(pid);
}

// Removes the temporaries beside `path` that writers which no longer run
// left behind, of any file: a killed writer's file may have a name nobody
// writes again. Best effort.
void RemoveLeftoverTemporaries(const std::string& path) {
  // Expects backslashes. When there is none, npos + 1 wraps to 0, dir is empty and the search runs
  // in the working directory.
  const std::string dir = path.substr(0, path.find_last_of('\\') + 1);
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileW(win32::Wide(dir + "*.tmp*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // The search pattern is only a coarse filter; the parsed name and the state of its writer
    // decide. This process counts as running, so temporaries of its other threads stay.
    const DWORD pid = WriterOfTemporary(fd.cFileName);
    if (pid != 0 && !ProcessRunning(pid)) DeleteFileW(win32::Wide(dir + win32::Narrow(fd.cFileName)).c_str());
  } while (FindNextFileW(find, &fd));
  FindClose(find);
}

}  // namespace

namespace win32 {

CreateFlags TruncatingCreate(DWORD existing_attributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (existing_attributes == INVALID_FILE_ATTRIBUTES || (existing_attributes & kKept) == 0)
    return {CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL};
  // Hidden plus archive, 0x22, gives 0x2: only the hidden and system bits are carried over.
  return {CREATE_ALWAYS, existing_attributes & kKept};
}

// Success needs both conditions: the search found nothing and the path is a directory. A missing
// path or a plain file keeps its error.
DWORD ListingError(DWORD find_error, DWORD path_attributes) {
  if (find_error == ERROR_FILE_NOT_FOUND && path_attributes != INVALID_FILE_ATTRIBUTES &&
      (path_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ERROR_SUCCESS;
  return find_error;
}

}  // namespace win32

Result<FileInfo> Stat(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("GetFileAttributesEx");
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(win32::Wide(path).c_str(), GetFileExInfoStandard, &d)) {
    return win32::LastError("GetFileAttributesEx", path);
  }
  FileInfo info;
  info.attributes = d.dwFileAttributes;
  info.is_directory = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The size comes in two halves: high 1 and low 0 make 4294967296 bytes.
  info.size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info.modified = FromFiletime(d.ftLastWriteTime);
  return info;
}

Result<uint32_t> GetFileAttributes(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("GetFileAttributes");
  DWORD a = GetFileAttributesW(win32::Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return win32::LastError("GetFileAttributes", path);
  return static_cast<uint32_t>(a);
}

Error SetFileAttributes(std::string_view path, uint32_t attributes) {
  if (win32::HasNul(path)) return win32::NulInPath("SetFileAttributes");
  if (!SetFileAttributesW(win32::Wide(path).c_str(), attributes)) return win32::LastError("SetFileAttributes", path);
  return {};
}

Error SetModifiedTime(std::string_view path, FileTime time) {
  if (win32::HasNul(path)) return win32::NulInPath("SetFileTime");
  // The backup flag is what lets CreateFileW open a directory, so its time can be set too. Asking
  // for attribute access alone, with full sharing, avoids needing the right to write the contents.
  Handle h(CreateFileW(win32::Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.is_valid()) return win32::LastError("CreateFile", path);
  FILETIME ft = ToFiletime(time);
  // The two null arguments leave the creation and last access times as they are.
  if (!SetFileTime(h.get(), nullptr, nullptr, &ft)) return win32::LastError("SetFileTime", path);
  return {};
}

Result<std::vector<DirEntry>> ListDirectory(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("FindFirstFile");
  std::string pattern = WithBackslashes(path);
  // Both "C:\a" and "C:\a\" search "C:\a\*"; a second backslash is not added.
  if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileW(win32::Wide(pattern).c_str(), &fd);
  std::vector<DirEntry> out;
  if (find == INVALID_HANDLE_VALUE) {
    // The search error is saved before GetFileAttributesW can overwrite it. If the path itself
    // cannot be queried, that error replaces it, as ListingError expects.
    DWORD err = GetLastError();
    DWORD attributes = GetFileAttributesW(win32::Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) err = GetLastError();
    err = win32::ListingError(err, attributes);
    if (err == ERROR_SUCCESS) return out;
    return win32::SystemError(err, "FindFirstFile", path);
  }
  do {
    std::wstring_view name(fd.cFileName);
    if (name == L"." || name == L"..") continue;
    out.push_back({win32::Narrow(name), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &fd));
  // Read before FindClose, which may change it. An error in mid-listing fails the whole call, so a
  // partial list is never returned as complete.
  DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return win32::SystemError(err, "FindNextFile", path);
  return out;
}

Error CreateDirectories(std::string_view path, bool owner_only) {
  if (win32::HasNul(path)) return win32::NulInPath("CreateDirectory");
  OwnerOnly security(true);
  // Checked before anything is created; otherwise a null descriptor would silently give the
  // directories default security.
  if (owner_only && security.get() == nullptr) return win32::LastError("ConvertStringSecurityDescriptor");
  std::string p = WithBackslashes(path);
  while (p.size() > 3 && p.back() == '\\') p.pop_back();
  // Skip the root: "C:\", "\\server\share\" or a leading "\".
  size_t pos = 0;
  // pos ends up just past the root: 2 for "C:\a", 14 for "\\server\share\a", 0 for a relative
  // path. A bare "\\server\share" sets it to the full length, so the loop creates nothing.
  if (p.size() >= 2 && p[1] == ':') {
    pos = 2;
  } else if (p.rfind("\\\\", 0) == 0) {
    pos = p.find('\\', 2);
    pos = pos == std::string::npos ? p.size() : p.find('\\', pos + 1);
    if (pos == std::string::npos) pos = p.size();
  }
  // Each round lengthens the prefix by one component: "C:\a\b" creates "C:\a", then "C:\a\b".
  // Directories made before a failure remain.
  while (pos < p.size()) {
    size_t next = p.find('\\', pos + 1);
    if (next == std::string::npos) next = p.size();
    std::string part = p.substr(0, next);
    pos = next;
    // A doubled separator yields a prefix ending in a backslash, which names the directory of the
    // round before.
    if (part.empty() || part.back() == ':' || part.back() == '\\') continue;
    std::wstring w = win32::Wide(part);
    if (CreateDirectoryW(w.c_str(), owner_only ? security.get() : nullptr)) continue;
    DWORD err = GetLastError();
    // Windows may answer access denied for a directory that already exists, so the attributes
    // decide. An existing directory is accepted with the permissions it has, even when owner_only
    // is set.
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
      DWORD a = GetFileAttributesW(w.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
      // A file on the way: CreateDirectoryW of the whole path says 3.
      if (a != INVALID_FILE_ATTRIBUTES && pos < p.size()) err = ERROR_PATH_NOT_FOUND;
    }
    return win32::SystemError(err, "CreateDirectory", part);
  }
  return {};
}

Error RemoveFile(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("DeleteFile");
  if (!DeleteFileW(win32::Wide(path).c_str())) return win32::LastError("DeleteFile", path);
  return {};
}

// Removes an empty directory only; one with contents fails and is left alone.
Error RemoveDirectory(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("RemoveDirectory");
  if (!RemoveDirectoryW(win32::Wide(path).c_str())) return win32::LastError("RemoveDirectory", path);
  return {};
}

// The flags reach MoveFileExW unchanged: without MOVEFILE_REPLACE_EXISTING an existing target
// makes the move fail.
Error MoveFile(std::string_view from, std::string_view to, uint32_t flags) {
  if (win32::HasNul(from) || win32::HasNul(to)) return win32::NulInPath("MoveFileEx");
  if (!MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(), flags)) {
    return win32::LastError("MoveFileEx", std::string(from) + " " + std::string(to));
  }
  return {};
}

// Writes the data to a temporary beside the target, flushes and closes it, then renames it over
// the target. Until the rename the old file is untouched, so a failed write leaves its contents in
// place.
Error ReplaceFile(std::string_view path, std::string_view data, bool owner_only) {
  if (win32::HasNul(path)) return win32::NulInPath("ReplaceFile");
  // The process id separates processes and the counter separates calls within one, so threads
  // replacing the same file use different temporaries. WriterOfTemporary parses this name format;
  // change both together.
  static std::atomic<unsigned> counter{0};
  RemoveLeftoverTemporaries(WithBackslashes(path));
  std::string temp = std::string(path) + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                     std::to_string(counter.fetch_add(1));
  std::wstring wtemp = win32::Wide(temp);
  OwnerOnly security;
  if (owner_only && security.get() == nullptr) return win32::LastError("ConvertStringSecurityDescriptor");
  // CREATE_NEW refuses a name already taken instead of writing into that file. The security is set
  // at creation, so the data is never in a file with wider access, and the rename keeps it.
  Handle h(CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, owner_only ? security.get() : nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.is_valid()) return win32::LastError("CreateFile", temp);
  Error err = WriteAll(h.get(), data, temp);
  // Flushing before the rename keeps the new name from pointing at data that has not reached the
  // disk.
  if (!err && !FlushFileBuffers(h.get())) err = win32::LastError("FlushFileBuffers", temp);
  // The handle shares nothing, so the rename and the deletion below would fail while it is open.
  h.reset();
  if (!err && !MoveFileExW(wtemp.c_str(), win32::Wide(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = win32::LastError("MoveFileEx", temp + " " + std::string(path));
  }
  if (err) DeleteFileW(wtemp.c_str());
  return err;
}

// The std::string built below selects the overload in the unnamed namespace; a string_view
// argument would call this function again without end.
void RemoveLeftoverTemporaries(std::string_view dir) {
  if (win32::HasNul(dir)) return;
  std::string inside = WithBackslashes(dir);
  if (inside.empty() || inside.back() != '\\') inside += '\\';
  // Any name in the directory: only its directory part is used.
  RemoveLeftoverTemporaries(inside + "x");
}

Result<uint64_t> FreeBytes(std::string_view path) {
  if (win32::HasNul(path)) return win32::NulInPath("GetDiskFreeSpaceEx");
  std::string dir = WithBackslashes(path);
  // The drive's root answers for any path on it, existing or not.
  if (dir.size() >= 2 && dir[1] == ':') dir = dir.substr(0, 2) + "\\";
  // This is the space available to the calling user, which a disk quota can make smaller than the
  // volume's free space.
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(win32::Wide(dir).c_str(), &avail, nullptr, nullptr)) {
    return win32::LastError("GetDiskFreeSpaceEx", path);
  }
  return static_cast<uint64_t>(avail.QuadPart);
}

Result<File> File::Open(std::string_view path, OpenMode mode) {
  if (win32::HasNul(path)) return win32::NulInPath("CreateFile");
  std::wstring wpath = win32::Wide(path);
  DWORD access = GENERIC_READ;
  win32::CreateFlags flags{OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
  switch (mode) {
    case OpenMode::kRead: break;
    case OpenMode::kReadWriteTruncate:
      access = GENERIC_READ | GENERIC_WRITE;
      // The current attributes are needed before the open; for a file that does not exist the
      // query fails and the plain flags are chosen.
      flags = win32::TruncatingCreate(GetFileAttributesW(wpath.c_str()));
      break;
    case OpenMode::kAppend:
      // Append-only access makes every write land at the end.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      // Creates a missing file and keeps the contents of an existing one.
      flags.disposition = OPEN_ALWAYS;
      break;
  }
  // Full sharing lets others read, write, rename or delete the file while it is open here.
  HANDLE h = CreateFileW(wpath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         flags.disposition, flags.attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastError("CreateFile", path);
  return File(reinterpret_cast<intptr_t>(h));
}

Result<size_t> File::Read(void* buffer, size_t size) {
  if (!is_open()) return win32::SystemError(win_error::kInvalidHandle, "ReadFile");
  DWORD n = 0;
  // One call reads at most 1 GiB and may return less than asked, so a caller that needs more has
  // to loop.
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_.get()), buffer, want, &n, nullptr)) {
    // A pipe whose writer has closed, or a read past the end, counts as end of data: the result is
    // 0, not an error.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return win32::LastError("ReadFile");
  }
  return static_cast<size_t>(n);
}

// Sends everything or returns an error. The handle carries no path, so the error names none.
Error File::Write(std::string_view data) {
  if (!is_open()) return win32::SystemError(win_error::kInvalidHandle, "WriteFile");
  return WriteAll(reinterpret_cast<HANDLE>(handle_.get()), data, "");
}

}  // namespace brivel::platform
