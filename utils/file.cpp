/*
 * Reads and changes file attributes and copies single files and whole trees. Both tree copies
 * start with the same preparation, which checks the source, creates the target directory and
 * returns a sorted listing; they then recurse into directories and hand files to CopyFile. Errors
 * travel up as return values, and the first one stops the whole recursion without undoing earlier
 * work.
 */
#include "utils/file.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/win_errors.h"
#include "platform/winpath.h"

namespace brivel::utils {
namespace {

// The message shows the path only up to the NUL, so that the text stays printable as a whole.
Error NulPathError(std::string_view path) {
  std::string printable(path.substr(0, path.find('\0')));
  return Error::System(win_error::kInvalidName, "invalid path with NUL character: " + printable);
}

bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The extension of a file name: from the last "." on, empty without one.
std::string_view Extension(std::string_view name) {
  // A leading dot counts as well: ".inf" is all extension, while "a.tar.gz" gives ".gz".
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Gives `dst` the read-only bit of `src`, as a chmod with the source's mode
// does on Windows.
Error CarryReadOnly(std::string_view src, std::string_view dst) {
  auto src_attrs = platform::GetFileAttributes(src);
  if (!src_attrs.ok()) return src_attrs.error();
  auto dst_attrs = platform::GetFileAttributes(dst);
  if (!dst_attrs.ok()) return dst_attrs.error();
  // Keeps the target's other bits and takes only read-only from the source: target 0x21 with a
  // writable source becomes 0x20. The "normal" attribute is valid only on its own, so it is
  // removed here and put back when no other bit is left.
  uint32_t wanted = (dst_attrs.value() & ~(kFileAttributeReadOnly | platform::kAttrNormal)) |
                    (src_attrs.value() & kFileAttributeReadOnly);
  if (wanted == 0) wanted = platform::kAttrNormal;
  if (wanted == dst_attrs.value()) return Error();
  return platform::SetFileAttributes(dst, wanted);
}

// Lists `src` sorted by name after creating `dst`: the common start of both
// tree copies.
Result<std::vector<platform::DirEntry>> PrepareTreeCopy(std::string_view src, std::string_view dst) {
  // Checked before the target is created, so a missing source leaves no empty directory behind.
  auto info = platform::Stat(src);
  if (!info.ok()) return info.error();
  if (Error e = platform::CreateDirectories(dst)) return e;
  auto entries = platform::ListDirectory(src);
  if (!entries.ok()) return entries.error();
  // Sorting makes the copy order, and so which error comes first, independent of the order in
  // which the file system lists names.
  std::sort(entries.value().begin(), entries.value().end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

// A host file system may hold names Windows has no file for: a backslash
// in a Linux name reads as separators, so "..\x" would step out of the
// tree being copied.
Error CheckEntryName(std::string_view dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos)
    return Error::System(win_error::kInvalidName,
                         "invalid file name in " + std::string(dir) + ": \"" + std::string(name) + "\"");
  return Error();
}

}  // namespace

Result<uint32_t> GetFileAttributes(std::string_view path) {
  if (HasNul(path)) return NulPathError(path);
  return platform::GetFileAttributes(path);
}

Error SetFileAttributes(std::string_view path, uint32_t attributes) {
  if (HasNul(path)) return NulPathError(path);
  return platform::SetFileAttributes(path, attributes);
}

// Writes only when the bit is set, so a file that is already writable needs no permission to
// change attributes.
Error RemoveReadOnlyAttr(std::string_view path) {
  auto attrs = GetFileAttributes(path);
  if (!attrs.ok()) return attrs.error();
  if ((attrs.value() & kFileAttributeReadOnly) == 0) return Error();
  return SetFileAttributes(path, attrs.value() & ~kFileAttributeReadOnly);
}

Error CopyFile(std::string_view src, std::string_view dst) {
  auto in = platform::File::Open(src, platform::OpenMode::kRead);
  if (!in.ok()) return in.error();
  auto out = platform::File::Open(dst, platform::OpenMode::kReadWriteTruncate);
  if (!out.ok()) {
    // The first open may have failed because the target is read-only. The bit is cleared and the
    // open tried once more; if the cause was something else, the second open reports it.
    Discard(RemoveReadOnlyAttr(dst));  // a failure shows at the second open
    out = platform::File::Open(dst, platform::OpenMode::kReadWriteTruncate);
    if (!out.ok()) return out.error();
  }
  char buffer[65536];
  for (;;) {
    auto n = in.value().Read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (n.value() == 0) break;
    if (Error e = out.value().Write(std::string_view(buffer, n.value()))) return e;
  }
  // The attributes come last, after the target is closed, because a read-only bit set earlier
  // could get in the way of the writing.
  out.value().Close();
  return CarryReadOnly(src, dst);
}

Error CopyDirEx(std::string_view src, std::string_view dst, const std::vector<std::string>& exclude_files) {
  auto entries = PrepareTreeCopy(src, dst);
  if (!entries.ok()) return entries.error();
  for (const auto& entry : entries.value()) {
    // Exclusion comes before the name check, so an excluded entry is skipped even when its name
    // would be refused. The same list goes down into every subdirectory.
    if (std::find(exclude_files.begin(), exclude_files.end(), entry.name) != exclude_files.end()) continue;
    if (Error e = CheckEntryName(src, entry.name)) return e;
    const std::string from = (platform::WinPath(src) / entry.name).Clean().str();
    const std::string to = (platform::WinPath(dst) / entry.name).Clean().str();
    Error e = entry.is_directory ? CopyDirEx(from, to, exclude_files) : CopyFile(from, to);
    if (e) return e;
  }
  return Error();
}

Error CopyDir(std::string_view src, std::string_view dst, std::string_view suffix) {
  auto entries = PrepareTreeCopy(src, dst);
  if (!entries.ok()) return entries.error();
  for (const auto& entry : entries.value()) {
    if (Error e = CheckEntryName(src, entry.name)) return e;
    const std::string from = std::string(src) + "/" + entry.name;
    const std::string to = std::string(dst) + "/" + entry.name;
    Error e;
    // The suffix applies to files only and includes its dot: ".inf" takes "NET.INF", but "inf"
    // matches nothing.
    if (entry.is_directory)
      e = CopyDir(from, to, suffix);
    else if (suffix.empty() || platform::EqualsIgnoreCase(Extension(entry.name), suffix))
      e = CopyFile(from, to);
    if (e) return e;
  }
  return Error();
}

}  // namespace brivel::utils
