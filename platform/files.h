// Files and directories, named by Windows paths ("C:\a\b", either separator).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/scoped_handle.h"

namespace brivel::platform {

inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;

inline constexpr uint32_t kMoveReplaceExisting = 0x1;
inline constexpr uint32_t kMoveCopyAllowed = 0x2;
inline constexpr uint32_t kMoveWriteThrough = 0x8;

using FileTime = std::chrono::system_clock::time_point;

struct FileInfo {
  bool is_directory = false;
  uint64_t size = 0;
  FileTime modified;
  uint32_t attributes = 0;
};

struct DirEntry {
  std::string name;
  bool is_directory = false;
};

Result<FileInfo> Stat(std::string_view path);
// Whether the path exists (as anything), is a directory, or is not a
// directory; each false on any error, a path holding a NUL included.
bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
bool IsFile(std::string_view path);
Result<uint32_t> GetFileAttributes(std::string_view path);
Error SetFileAttributes(std::string_view path, uint32_t attributes);
Error SetModifiedTime(std::string_view path, FileTime time);

// Entries of a directory, in no particular order, without "." and ".."; an
// empty directory, a drive root included, gives an empty list. A missing
// directory is error 2 (3 when its parent is missing too).
Result<std::vector<DirEntry>> ListDirectory(std::string_view path);

// Creates the directory and its missing parents; an existing one is fine.
// With `owner_only` the directories it creates get a protected access list
// of full access for SYSTEM and the Administrators group alone, inherited by
// what is later created in them (mode 0700 in the emulated machine);
// existing ones stay as they are. Fails with 183 when the path is a file,
// with 3 when one of its parents is a file, with the system's error
// otherwise; the parents created until then stay.
Error CreateDirectories(std::string_view path, bool owner_only = false);
Error RemoveFile(std::string_view path);
// Removes an empty directory.
Error RemoveDirectory(std::string_view path);
// MoveFileExW with the given flags.
Error MoveFile(std::string_view from, std::string_view to, uint32_t flags);

// Whole-file helpers.
Result<std::string> ReadFile(std::string_view path);
// Writes a temporary file beside `path` and renames it over, so a crash
// leaves the old or the new content. `owner_only` restricts the file to the
// system account and administrators (mode 0600 in the emulated machine).
Error ReplaceFile(std::string_view path, std::string_view data, bool owner_only = false);

// Removes from directory `dir` the temporary files that ReplaceFile calls
// of processes which no longer run left behind (killed mid-write). Best
// effort: what cannot be removed now is left.
void RemoveLeftoverTemporaries(std::string_view dir);

// Free bytes available on the drive holding `path`.
Result<uint64_t> FreeBytes(std::string_view path);

enum class OpenMode {
  kRead,                   // existing file, read only
  kReadWriteTruncate,      // created when absent, truncated when present
  kAppend,                 // created when absent, writes go to the end
};

// An open file; move-only, closed by its destructor.
class File {
 public:
  static Result<File> Open(std::string_view path, OpenMode mode);

  // Reads up to `size` bytes; 0 at the end of the file.
  Result<size_t> Read(void* buffer, size_t size);
  // Writes all bytes with one system write where the system allows.
  Error Write(std::string_view data);
  void Close() { handle_.reset(); }
  bool is_open() const { return handle_.is_valid(); }

 private:
  explicit File(intptr_t handle) : handle_(handle) {}
  OsHandle<HandleKind::kFile> handle_;
};

}  // namespace brivel::platform
