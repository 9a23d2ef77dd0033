// The Windows system error numbers the agent meets. Both builds report these
// numbers, so GetErrorCode gives the same answer on Windows and in the
// emulated machine.
#pragma once

#include <cstdint>

namespace brivel::win_error {

// The values are those of Windows itself and are compared with what GetLastError gives, so a
// number here must not be changed or reused.
inline constexpr uint32_t kSuccess = 0;
// RunServiceDispatcher also reports this one when a service is already being dispatched in the
// process.
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
// Differs from kFileNotFound in what is missing: a directory on the way rather than the last name.
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidData = 13;
// A rename cannot cross volumes; the data has to be copied instead.
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kReadFault = 30;
// Another open handle's share mode forbids the access; kLockViolation concerns a locked byte range
// within a file.
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
// CreateFileW gives this for CREATE_NEW on an existing file, whereas CreateDirectoryW gives
// kAlreadyExists. A test for "already there" has to know which call failed.
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInsufficientBuffer = 122;
// NulInPath uses this number for a path with an embedded NUL.
inline constexpr uint32_t kInvalidName = 123;
// The module itself was not found; kProcNotFound means that it was loaded but lacks the function.
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kBadPathname = 161;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kBadExeFormat = 193;
inline constexpr uint32_t kFilenameExceedRange = 206;
inline constexpr uint32_t kMoreData = 234;
// The same number as WAIT_TIMEOUT, which wait functions return directly; kTimeout is a separate
// error.
inline constexpr uint32_t kWaitTimeout = 258;
// Marks the normal end of an enumeration rather than a failure.
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kDirectory = 267;
inline constexpr uint32_t kBadDb = 1009;
inline constexpr uint32_t kBadKey = 1010;
inline constexpr uint32_t kCantOpen = 1011;
inline constexpr uint32_t kCantRead = 1012;
inline constexpr uint32_t kCantWrite = 1013;
inline constexpr uint32_t kRegistryCorrupt = 1015;
inline constexpr uint32_t kRegistryIoFailed = 1016;
inline constexpr uint32_t kNotRegistryFile = 1017;
// Comes from using a handle that is still open on a key deleted meanwhile.
inline constexpr uint32_t kKeyDeleted = 1018;
inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kIoDevice = 1117;
// The service exists but is not running, unlike kServiceDoesNotExist.
inline constexpr uint32_t kServiceNotActive = 1062;
// What StartServiceCtrlDispatcherW gives in a process that the service manager did not start, such
// as one run from a console.
inline constexpr uint32_t kFailedServiceControllerConnect = 1063;
// The privilege's name is unknown to the system; kPrivilegeNotHeld means a known privilege that
// the caller lacks.
inline constexpr uint32_t kNoSuchPrivilege = 1313;
inline constexpr uint32_t kPrivilegeNotHeld = 1314;
inline constexpr uint32_t kResourceDataNotFound = 1812;
inline constexpr uint32_t kResourceTypeNotFound = 1813;
inline constexpr uint32_t kTimeout = 1460;
// Account API status numbers (lmerr.h).
inline constexpr uint32_t kNerrUserNotFound = 2221;
inline constexpr uint32_t kNerrPasswordTooShort = 2245;
// A system error number again, not one of the account API.
inline constexpr uint32_t kCantResolveFilename = 1921;
inline constexpr uint32_t kAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
// From here on the numbers are WinINet's, whose texts belong to wininet.dll. Where the system
// table has none, ErrorText falls back to the form "system error 12002".
inline constexpr uint32_t kInternetTimeout = 12002;
inline constexpr uint32_t kInternetInvalidUrl = 12005;
inline constexpr uint32_t kInternetUnrecognizedScheme = 12006;
inline constexpr uint32_t kInternetNameNotResolved = 12007;
inline constexpr uint32_t kInternetCannotConnect = 12029;
inline constexpr uint32_t kInternetConnectionAborted = 12030;
inline constexpr uint32_t kHttpRedirectFailed = 12156;

// The system's own text for a number, so messages read in the emulated
// machine as they do on Windows.
inline const char* SystemMessage(uint32_t code) {
  // Returns string literals, so the caller frees nothing and may keep the pointer. Like the result
  // of ErrorText, the texts carry no line end.
  switch (code) {
    case kFileNotFound: return "The system cannot find the file specified.";
    case kPathNotFound: return "The system cannot find the path specified.";
    case kTooManyOpenFiles: return "The system cannot open the file.";
    case kAccessDenied: return "Access is denied.";
    case kInvalidHandle: return "The handle is invalid.";
    case kInvalidData: return "The data is invalid.";
    case kSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case kInvalidParameter: return "The parameter is incorrect.";
    // The wording speaks of a file, though Windows gives the same number for directories and named
    // objects too.
    case kAlreadyExists: return "Cannot create a file when that file already exists.";
    case kBadDb: return "The configuration registry database is corrupt.";
    case kRegistryCorrupt:
      // Adjacent literals join into one string, so each piece needs its own space before the
      // break.
      return "The structure of one of the files containing registry data is corrupt, or the system's memory "
             "image of the file is corrupt, or the file could not be recovered because the alternate copy or log "
             "was absent or corrupt.";
    case kRegistryIoFailed:
      return "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
             "write out, or flush, one of the files that contain the system's image of the registry.";
    case kDirectory: return "The directory name is invalid.";
    case kNotSameDevice: return "The system cannot move the file to a different disk drive.";
    case kIoDevice: return "The request could not be performed because of an I/O device error.";
    case kCantResolveFilename: return "The name of the file cannot be resolved by the system.";
    case kKeyDeleted: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case kNerrUserNotFound: return "The user name could not be found.";
    case kNerrPasswordTooShort:
      return "The password does not meet the password policy requirements. Check the minimum password length, "
             "password complexity and password history requirements.";
    // Numbers without a case, kDiskFull for one, share this text, so callers must tell errors
    // apart by code and not by message. kSuccess ends here too: ask only after a failure.
    default: return "The operation failed.";
  }
}

}  // namespace brivel::win_error
