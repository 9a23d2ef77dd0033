// Choices of the Win32 file backend that the Windows tests check directly,
// where wine does not enforce the rule behind them. Internal to
// platform/win32.
#pragma once

#include "platform/win32/win32_util.h"

namespace brivel::platform::win32 {

struct CreateFlags {
  DWORD disposition;
  DWORD attributes;
};

// How CreateFileW creates or truncates a file whose current attributes are
// `existing_attributes` (INVALID_FILE_ATTRIBUTES when there is none).
// Windows refuses CREATE_ALWAYS on an existing hidden or system file with
// error 5 unless the call asks for the same bits, so they are asked for and
// the file keeps them.
CreateFlags TruncatingCreate(DWORD existing_attributes);

// The error of listing a directory whose FindFirstFileW failed with
// `find_error`, given the attributes of the directory path itself
// (INVALID_FILE_ATTRIBUTES with its error as `find_error` when there are
// none). ERROR_SUCCESS means an empty list: a drive root lists no "." and
// "..", so an empty one finds nothing at all.
DWORD ListingError(DWORD find_error, DWORD path_attributes);

}  // namespace brivel::platform::win32
