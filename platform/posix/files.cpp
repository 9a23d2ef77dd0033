// Files of the emulated machine. Windows semantics the host file system does
// not have are emulated here: attribute bits, read-only files refusing
// writes (also for root), and the Windows error numbers of each failure.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/kill_point.h"
#include "platform/posix/machine.h"
#include "platform/posix/temp_file.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

using posix::Machine;

// Attribute bits other than read-only live in this extended attribute, as
// hexadecimal text, so that clearing read-only keeps them.
constexpr char kAttrName[] = "user.brivel.attributes";
// Same values as the Win32 FILE_ATTRIBUTE constants, because callers pass and receive whole
// attribute words.
constexpr uint32_t kAttrTemporary = 0x100;
constexpr uint32_t kAttrOffline = 0x1000;
constexpr uint32_t kAttrNotContentIndexed = 0x2000;
// The bits SetFileAttributesW can change.
constexpr uint32_t kSettable =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive | kAttrTemporary | kAttrOffline | kAttrNotContentIndexed;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// For failures decided in this code rather than by a host call: the same Windows code goes into
// the thread's last error and into the returned Error, so both ways of asking agree.
Error Fail(uint32_t code, std::string_view op, std::string_view path) {
  posix::SetLastError(code);
  std::string msg(op);
  msg += " ";
  msg += path;
  msg += ": ";
  msg += win_error::SystemMessage(code);
  return Error::System(code, std::move(msg));
}

// Also records the code of a path that cannot be mapped as the thread's last error, so callers can
// simply return the error.
Result<std::string> Resolve(std::string_view path) {
  auto host = Machine::Get().HostPath(path);
  if (!host.ok()) posix::SetLastError(host.error().system_code());
  return host;
}

// "/a/b" gives "/a"; "/a" and a name without a slash both give "/".
std::string ParentOf(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : host.substr(0, slash);
}

// The last name of a Windows path as the caller wrote it; empty for a path
// ending in a separator, "." or "..".
std::string LastComponent(std::string_view windows_path) {
  // The colon counts as a separator as well: "C:name" gives "name", and "C:\Data\" gives an empty
  // name.
  size_t sep = windows_path.find_last_of("\\/:");
  std::string name(sep == std::string_view::npos ? windows_path : windows_path.substr(sep + 1));
  return name == "." || name == ".." ? std::string() : name;
}

bool IsHostDir(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using posix::PathError;

// Looks at the owner's write bit instead of asking access(), which would let root through.
// Directories never count as read-only here; their bit is in the extended attribute.
bool IsReadOnlyFile(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// A missing or empty attribute reads as 0, and so does one longer than 15 characters, since
// getxattr then fails instead of cutting it short. The mask drops any stored bit that could not
// have been set through SetFileAttributes.
uint32_t StoredBits(const std::string& host) {
  char text[16] = {};
  ssize_t n = getxattr(host.c_str(), kAttrName, text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = '\0';
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) & kSettable;
}

Error StoreBits(const std::string& host, uint32_t bits, std::string_view path) {
  // No bits are stored as no attribute. That lets a file without bits work on a file system that
  // has no extended attributes: ENOTSUP is a success here, while storing a bit there fails.
  if (bits == 0) {
    if (removexattr(host.c_str(), kAttrName) == 0 || errno == ENODATA || errno == ENOTSUP) return Error();
    return posix::ErrnoError(errno, "SetFileAttributes", path);
  }
  char text[16];
  int n = std::snprintf(text, sizeof text, "%x", bits);
  if (setxattr(host.c_str(), kAttrName, text, static_cast<size_t>(n), 0) == 0) return Error();
  return posix::ErrnoError(errno, "SetFileAttributes", path);
}

// Directories keep every bit, read-only included, in the extended attribute:
// Windows ignores read-only on directories when files are created in them.
uint32_t AttributesOf(const std::string& host, const struct stat& st) {
  uint32_t bits = StoredBits(host);
  if (S_ISDIR(st.st_mode)) return bits | kAttrDirectory;
  // For a file the mode alone decides read-only, whatever the stored text says. A file of mode
  // 0444 with hidden stored reports hidden and read-only.
  bits &= ~kAttrReadOnly;
  if (IsReadOnlyFile(st)) bits |= kAttrReadOnly;
  // kAttrNormal stands only by itself: it is reported when no other bit is set.
  return bits == 0 ? kAttrNormal : bits;
}

Result<struct stat> StatHost(const std::string& host, std::string_view op, std::string_view path) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return PathError(errno, op, path, host);
  return st;
}

// Syncing a file makes its content durable but not its name. After a rename the directory must be
// synced too, or a crash could bring the old entry back.
Error SyncDirectory(const std::string& dir, std::string_view path) {
  posix::Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_valid()) return posix::ErrnoError(errno, "open directory of", path);
  int rc = fsync(fd.get());
  int err = errno;
  return rc == 0 ? Error() : posix::ErrnoError(err, "sync directory of", path);
}

// write() may take only part of the data, so each round drops what was written and continues with
// the rest. On an error the part already written stays in the file.
Error WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::ErrnoError(errno, "write", path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// rename() that refuses an existing destination; 0 or the errno.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS mean that the file system or kernel does not know the flag; any other errno,
  // EEXIST included, is the real answer and goes to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse atomically; the caller checked beforehand.
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies the bytes, the attribute bits and the mode of `from` into the open
// file `out`, and makes them durable.
Error CopyHostFileInto(const std::string& from, int out, mode_t mode, std::string_view path) {
  posix::Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_valid()) return posix::ErrnoError(errno, "open", path);
  Error result;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in.get(), buffer, sizeof buffer);
    // The order of these tests matters: an interrupted read is repeated, another error is kept in
    // `result`, and then both an error and the end of the file leave the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = posix::ErrnoError(errno, "read", path);
    if (n <= 0) break;
    result = WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)), path);
    if (result) break;
  }
  in.reset();
  // The attribute goes before the mode: a file without write permission
  // takes no extended attribute from its owner.
  const uint32_t bits = StoredBits(from);
  // Skipped when there are no bits, so a plain file can also be copied to a file system without
  // extended attributes.
  if (!result && bits != 0) {
    char text[16];
    int len = std::snprintf(text, sizeof text, "%x", bits);
    if (fsetxattr(out, kAttrName, text, static_cast<size_t>(len), 0) != 0)
      result = posix::ErrnoError(errno, "set attributes of", path);
  }
  if (!result && fchmod(out, mode & 07777) != 0) result = posix::ErrnoError(errno, "chmod", path);
  // Comes last so that the sync covers the attribute and the mode as well as the bytes.
  if (!result && fsync(out) != 0) result = posix::ErrnoError(errno, "sync", path);
  return result;
}

// A move between file systems, as MoveFileEx with MOVEFILE_COPY_ALLOWED: the
// copy is written to a hidden temporary file beside the destination and
// renamed over it, so the destination holds the old or the new file whole,
// and the source goes only once the new name is durable.
Error MoveAcrossFileSystems(const std::string& src, const std::string& dst, const struct stat& src_st,
                            bool replace, std::string_view from, std::string_view to) {
  constexpr std::string_view kOp = "MoveFileEx";
  const std::string dir = ParentOf(dst);
  std::string temp;
  // Being beside the destination puts the temporary file on the destination's file system, so the
  // rename below cannot fail with EXDEV again.
  int fd = posix::MakeTemporaryBeside(dst, temp);
  if (fd < 0) return PathError(errno, kOp, to, dst);
  Error result = CopyHostFileInto(src, fd, src_st.st_mode, to);
  // The descriptor is closed in every case, but a failed close is reported only when nothing
  // failed before it, so the first error is the one returned.
  if (close(fd) != 0 && !result) result = posix::ErrnoError(errno, kOp, to);
  if (!result) {
    int err = replace ? (rename(temp.c_str(), dst.c_str()) == 0 ? 0 : errno) : RenameNoReplace(temp, dst);
    if (err == EEXIST) result = Fail(win_error::kAlreadyExists, kOp, to);
    else if (err != 0) result = posix::ErrnoError(err, kOp, to);
  }
  if (result) {
    unlink(temp.c_str());
    return result;
  }
  // If this sync fails the source is kept and both names exist. A crash between here and the
  // unlink likewise leaves two copies rather than none.
  if (Error e = SyncDirectory(dir, to)) return e;
  if (unlink(src.c_str()) != 0) return posix::ErrnoError(errno, kOp, from);
  return Error();
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) {
  auto host = Resolve(path);
  if (!host.ok()) return host.error();
  auto st = StatHost(host.value(), "GetFileAttributesEx", path);
  if (!st.ok()) return st.error();
  const struct stat& s = st.value();
  FileInfo info;
  info.is_directory = S_ISDIR(s.st_mode);
  info.size = info.is_directory ? 0 : static_cast<uint64_t>(s.st_size);
  // FileTime counts from the Unix epoch here, as SetModifiedTime also assumes; nanoseconds finer
  // than its tick are cut off.
  info.modified = FileTime(std::chrono::duration_cast<FileTime::duration>(
      std::chrono::seconds(s.st_mtim.tv_sec) + std::chrono::nanoseconds(s.st_mtim.tv_nsec)));
  info.attributes = AttributesOf(host.value(), s);
  return info;
}

Result<uint32_t> GetFileAttributes(std::string_view path) {
  auto host = Resolve(path);
  if (!host.ok()) return host.error();
  auto st = StatHost(host.value(), "GetFileAttributes", path);
  if (!st.ok()) return st.error();
  return AttributesOf(host.value(), st.value());
}

Error SetFileAttributes(std::string_view path, uint32_t attributes) {
  auto host_result = Resolve(path);
  if (!host_result.ok()) return host_result.error();
  const std::string& host = host_result.value();
  auto st = StatHost(host, "SetFileAttributes", path);
  if (!st.ok()) return st.error();
  const mode_t mode = st.value().st_mode & 07777;
  const bool is_dir = S_ISDIR(st.value().st_mode);
  // Bits that cannot be set are dropped without an error, so a value from GetFileAttributes,
  // directory bit included, can be passed back.
  const uint32_t wanted = attributes & kSettable;
  // A file's read-only bit goes into its mode and is left out of the stored text; a directory
  // keeps it in the text and its mode stays unchanged.
  const uint32_t stored = is_dir ? wanted : wanted & ~kAttrReadOnly;
  mode_t final_mode = mode;
  // Setting read-only removes every write bit, clearing it gives back only the owner's: 0664
  // becomes 0444 and then 0644.
  if (!is_dir) final_mode = (wanted & kAttrReadOnly) ? (mode & ~kWriteBits) : (mode | S_IWUSR);

  if (stored != StoredBits(host)) {
    // Extended attributes of a file without write permission cannot be
    // written by its owner: open it up for the change.
    if ((mode & S_IWUSR) == 0 && chmod(host.c_str(), mode | S_IWUSR) != 0)
      return posix::ErrnoError(errno, "SetFileAttributes", path);
    if (Error e = StoreBits(host, stored, path)) {
      // Puts the original mode back, so a failed change does not leave a read-only file writable.
      chmod(host.c_str(), mode);
      return e;
    }
    // Closes the file again when it is to stay as it was, for example when hidden is added to a
    // file of mode 0444. When the mode changes anyway, the chmod below sets the final one.
    if ((mode & S_IWUSR) == 0 && final_mode == mode && chmod(host.c_str(), mode) != 0)
      return posix::ErrnoError(errno, "SetFileAttributes", path);
  }
  if (final_mode != mode && chmod(host.c_str(), final_mode) != 0)
    return posix::ErrnoError(errno, "SetFileAttributes", path);
  return Error();
}

Error SetModifiedTime(std::string_view path, FileTime time) {
  auto host = Resolve(path);
  if (!host.ok()) return host.error();
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time alone.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(since / 1000000000);
  times[1].tv_nsec = static_cast<long>(since % 1000000000);
  // Division rounds towards zero, but tv_nsec must not be negative. For 1.5 s before the epoch the
  // division gives -1 s and -500000000 ns, which becomes -2 s and 500000000 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    times[1].tv_sec -= 1;
  }
  if (utimensat(AT_FDCWD, host.value().c_str(), times, 0) != 0)
    return PathError(errno, "SetFileTime", path, host.value());
  return Error();
}

Result<std::vector<DirEntry>> ListDirectory(std::string_view path) {
  auto host = Resolve(path);
  if (!host.ok()) return host.error();
  DIR* dir = opendir(host.value().c_str());
  if (dir == nullptr) {
    if (errno == ENOTDIR) return Fail(win_error::kDirectory, "FindFirstFile", path);
    return PathError(errno, "FindFirstFile", path, host.value());
  }
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on an error; only errno tells them apart. It is
  // therefore cleared before the first call and again after fstatat, which may have set it.
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Links are followed, so a link to a directory is listed as a directory. An entry that cannot
    // be examined, such as a dangling link, is still listed, as a non-directory.
    bool is_dir = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({std::move(name), is_dir});
    errno = 0;
  }
  int err = errno;
  closedir(dir);
  if (err != 0) return posix::ErrnoError(err, "FindNextFile", path);
  return entries;
}

Error CreateDirectories(std::string_view path, bool owner_only) {
  auto host_result = Resolve(path);
  if (!host_result.ok()) return host_result.error();
  const std::string& host = host_result.value();
  // The drive directory "<root>/drives/x" exists; create what lies below it.
  size_t pos = Machine::Get().root().size() + std::string("/drives/x").size();
  // Each round handles one more component. With root "/m" and host "/m/drives/c/a/b", pos starts
  // at 11, the slash after "c"; the prefixes are "/m/drives/c/a" and then the whole path.
  // Directories that already exist are accepted, so repeating the call succeeds.
  while (pos <= host.size()) {
    size_t next = host.find('/', pos + 1);
    if (next == std::string::npos) next = host.size();
    std::string prefix = host.substr(0, next);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        // A file in the place of the last component is "already exists"; one further up makes the
        // path itself impossible.
        if (next == host.size()) return Fail(win_error::kAlreadyExists, "CreateDirectory", path);
        return Fail(win_error::kPathNotFound, "CreateDirectory", path);
      }
    } else if (mkdir(prefix.c_str(), owner_only ? 0700 : 0777) != 0 && !(errno == EEXIST && IsHostDir(prefix))) {
      // Reached only when the name is still no directory: one that another process created between
      // the stat and the mkdir is accepted.
      return posix::ErrnoError(errno, "CreateDirectory", path);
    }
    if (next == host.size()) break;
    pos = next;
  }
  return Error();
}

Error RemoveFile(std::string_view path) {
  auto host = Resolve(path);
  if (!host.ok()) return host.error();
  struct stat st;
  // lstat, because unlink removes a link itself and not its target.
  if (lstat(host.value().c_str(), &st) != 0) return PathError(errno, "DeleteFile", path, host.value());
  // Checked by hand because unlink looks at the permissions of the directory, not of the file, and
  // would remove a read-only file.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0))
    return Fail(win_error::kAccessDenied, "DeleteFile", path);
  if (unlink(host.value().c_str()) != 0) return posix::ErrnoError(errno, "DeleteFile", path);
  posix::FileStepDone("remove", path);
  return Error();
}

Error RemoveDirectory(std::string_view path) {
  auto host = Resolve(path);
  if (!host.ok()) return host.error();
  auto st = StatHost(host.value(), "RemoveDirectory", path);
  if (!st.ok()) return st.error();
  if (!S_ISDIR(st.value().st_mode)) return Fail(win_error::kDirectory, "RemoveDirectory", path);
  // A directory's read-only bit is only in the extended attribute, so rmdir would not notice it.
  if (StoredBits(host.value()) & kAttrReadOnly) return Fail(win_error::kAccessDenied, "RemoveDirectory", path);
  if (rmdir(host.value().c_str()) != 0) return posix::ErrnoError(errno, "RemoveDirectory", path);
  posix::FileStepDone("remove", path);
  return Error();
}

namespace {

// Tries a plain rename first and copies only when the host reports EXDEV. The checks before it
// supply refusals that rename() lacks, since it silently replaces an existing file. MoveFile wraps
// this function to report the completed step.
Error MoveFileStep(std::string_view from, std::string_view to, uint32_t flags) {
  constexpr std::string_view kOp = "MoveFileEx";
  auto src_result = Resolve(from);
  if (!src_result.ok()) return src_result.error();
  auto dst_result = Resolve(to);
  if (!dst_result.ok()) return dst_result.error();
  const std::string& src = src_result.value();
  std::string dst = dst_result.value();

  struct stat src_st;
  if (lstat(src.c_str(), &src_st) != 0) return PathError(errno, kOp, from, src);
  struct stat dst_st;
  bool dst_exists = lstat(dst.c_str(), &dst_st) == 0;
  if (dst_exists && dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) {
    // The destination resolved to the source itself: a change of case only.
    const std::string name = LastComponent(to);
    // Renaming "Log.txt" to "LOG.TXT" finds the existing file under its old spelling, so the new
    // one is taken from the caller's path. Without a usable last name, or with the same spelling,
    // there is nothing to do.
    if (name.empty()) return Error();
    dst = ParentOf(dst) + "/" + name;
    if (dst == src) return Error();
    if (rename(src.c_str(), dst.c_str()) != 0) return posix::ErrnoError(errno, kOp, from);
    return Error();
  }
  if (dst_exists) {
    if ((flags & kMoveReplaceExisting) == 0)
      return Fail(win_error::kAlreadyExists, kOp, to);
    // Even with kMoveReplaceExisting, a directory is neither replaced nor put in the place of
    // something else, and a read-only destination is refused.
    if (S_ISDIR(dst_st.st_mode) || S_ISDIR(src_st.st_mode) || IsReadOnlyFile(dst_st))
      return Fail(win_error::kAccessDenied, kOp, to);
  }

  int err = 0;
  if (dst_exists) {
    if (rename(src.c_str(), dst.c_str()) != 0) err = errno;
  } else {
    // The destination was absent a moment ago; if it has appeared since, the rename reports EEXIST
    // instead of overwriting it.
    err = RenameNoReplace(src, dst);
  }
  if (err == EEXIST) return Fail(win_error::kAlreadyExists, kOp, to);
  if (err == EXDEV) {
    // Only a non-directory can be moved by copying, and only when the caller allowed it.
    if ((flags & kMoveCopyAllowed) == 0 || S_ISDIR(src_st.st_mode))
      return Fail(win_error::kNotSameDevice, kOp, to);
    if (Error e = MoveAcrossFileSystems(src, dst, src_st, dst_exists, from, to)) return e;
  } else if (err != 0) {
    return PathError(err, kOp, to, dst);
  }
  if (flags & kMoveWriteThrough) return SyncDirectory(ParentOf(dst), to);
  return Error();
}

}  // namespace

Error MoveFile(std::string_view from, std::string_view to, uint32_t flags) {
  Error err = MoveFileStep(from, to, flags);
  // Reported only after the whole move succeeded, the directory sync included if one was asked
  // for.
  if (!err) posix::FileStepDone("rename", from, to);
  return err;
}

// The data goes to a temporary file beside the target, is synced and then renamed over it, so
// readers see the old content or the new, never a mixture. Up to the rename, a failure removes the
// temporary file and leaves the target as it was.
Error ReplaceFile(std::string_view path, std::string_view data, bool owner_only) {
  constexpr std::string_view kOp = "ReplaceFile";
  auto host_result = Resolve(path);
  if (!host_result.ok()) return host_result.error();
  const std::string& host = host_result.value();
  struct stat st;
  // rename() would replace a read-only file, so it is refused here. A target that does not exist
  // passes and is created.
  if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)))
    return Fail(win_error::kAccessDenied, kOp, path);

  const std::string dir = ParentOf(host);
  std::string temp;
  int fd = posix::MakeTemporaryBeside(host, temp);
  if (fd < 0) return PathError(errno, kOp, path, host);
  Error result;
  if (!owner_only && fchmod(fd, 0644) != 0) result = posix::ErrnoError(errno, kOp, path);
  if (!result) result = WriteAll(fd, data, path);
  // Must precede the rename: otherwise a crash could leave the new name pointing to content that
  // never reached the disk.
  if (!result && fsync(fd) != 0) result = posix::ErrnoError(errno, kOp, path);
  if (close(fd) != 0 && !result) result = posix::ErrnoError(errno, kOp, path);
  if (!result && rename(temp.c_str(), host.c_str()) != 0) result = posix::ErrnoError(errno, kOp, path);
  if (result) {
    unlink(temp.c_str());
    return result;
  }
  // The new content is already in place here, so an error from this sync means that its durability
  // is uncertain, not that the old content was kept.
  result = SyncDirectory(dir, path);
  posix::FileStepDone("write", path);
  return result;
}

void RemoveLeftoverTemporaries(std::string_view dir) {
  auto host = Resolve(dir);
  if (host.ok()) posix::RemoveLeftovers(host.value());
}

Result<uint64_t> FreeBytes(std::string_view path) {
  auto host = Resolve(path);
  if (!host.ok()) return host.error();
  std::string_view p = path;
  // Skips the "\\?\" prefix so that the first character is the drive letter, which is lower-cased
  // for the lookup: "\\?\C:\x" gives "c".
  if (p.substr(0, 4) == "\\\\?\\") p.remove_prefix(4);
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
  const auto& free_mib = Machine::Get().settings().free_mib;
  // A size configured for the drive wins over the host's real one: 500 MiB is returned as
  // 524288000 bytes.
  if (auto it = free_mib.find(letter); it != free_mib.end()) return it->second * 1024 * 1024;
  struct statvfs vfs;
  if (statvfs(Machine::Get().DriveDir(letter).c_str(), &vfs) != 0)
    return posix::ErrnoError(errno, "GetDiskFreeSpaceEx", path);
  // f_bavail counts the blocks open to unprivileged users, leaving out those reserved for root.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

Result<File> File::Open(std::string_view path, OpenMode mode) {
  auto host_result = Resolve(path);
  if (!host_result.ok()) return host_result.error();
  const std::string& host = host_result.value();
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWriteTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  struct stat st;
  // Must come before open(): O_TRUNC would already have emptied the file, and root could open a
  // read-only one for writing.
  if (mode != OpenMode::kRead && stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)))
    return Fail(win_error::kAccessDenied, "CreateFile", path);
  posix::Fd fd(open(host.c_str(), flags, 0666));
  if (!fd.is_valid()) return PathError(errno, "CreateFile", path, host);
  // Windows does not open a directory as a file.
  if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(win_error::kAccessDenied, "CreateFile", path);
  // release() hands the descriptor to the File; on the earlier returns the Fd still owns and
  // closes it.
  return File(fd.release());
}

// May return fewer bytes than asked for; 0 means the end of the file when `size` is not 0.
Result<size_t> File::Read(void* buffer, size_t size) {
  if (!is_open()) return Error::System(win_error::kInvalidHandle, "read: file is closed");
  for (;;) {
    ssize_t n = read(static_cast<int>(handle_.get()), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return posix::ErrnoError(errno, "ReadFile", "");
  }
}

// Writes all of the data or returns an error, after which part of it may already be in the file.
Error File::Write(std::string_view data) {
  if (!is_open()) return Error::System(win_error::kInvalidHandle, "write: file is closed");
  return WriteAll(static_cast<int>(handle_.get()), data, "");
}

}  // namespace brivel::platform
