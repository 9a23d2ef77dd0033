// File operations shared by the plugins and the framework: the read-only
// attribute and copies of files and trees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivel::utils {

inline constexpr uint32_t kFileAttributeReadOnly = 0x1;

// The platform's attributes of a path; the platform's error on failure (a
// path with a NUL character is one).
Result<uint32_t> GetFileAttributes(std::string_view path);
// Sets the attributes; the platform's error on failure.
Error SetFileAttributes(std::string_view path, uint32_t attributes);
// Clears the read-only bit when it is set, keeping the other bits; the error
// of reading or writing the attributes.
Error RemoveReadOnlyAttr(std::string_view path);

// Copies the bytes of `src` over `dst` (created when absent, a read-only one
// made writable first) and gives `dst` the read-only bit of `src`. The first
// error is returned; `dst` may then be partly written.
Error CopyFile(std::string_view src, std::string_view dst);

// Copies the tree `src` into `dst`, leaving out every file or directory whose
// name equals one of `exclude_files` (case-sensitively) at any level. The
// first error ends the copy and is returned; what was copied stays. An entry
// whose name holds a backslash (possible on a host file system) is such an
// error: ERROR_INVALID_NAME naming the entry.
Error CopyDirEx(std::string_view src, std::string_view dst, const std::vector<std::string>& exclude_files);

// Copies the tree `src` into `dst`; with a non-empty `suffix` only files whose
// extension (from the last ".") equals it ignoring case, while every
// subdirectory is still created. The first error ends the copy and is
// returned; an entry name with a backslash is refused as in CopyDirEx.
Error CopyDir(std::string_view src, std::string_view dst, std::string_view suffix);

}  // namespace brivel::utils
