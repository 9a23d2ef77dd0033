// The guest's host name: the checks every road applies to a name, the
// answer-file edit, and the two start-time roads that bring the name in
// line with the metadata.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::plugin {

// NetBIOS keeps 15 bytes of a computer name.
inline constexpr size_t kMaxComputerName = 15;

// The answer file that setup reads while the image is not yet complete.
inline constexpr std::string_view kUnattendFile = "C:\\windows\\Panther\\unattend.xml";

// A host name with dots is a DNS name, and the computer takes its first
// label: everything before the first dot ("web01.example.com" -> "web01").
std::string_view FirstLabel(std::string_view name);

// The computer name that `name` gives once written: its first label, cut
// to kMaxComputerName bytes. Nothing is checked; for comparisons.
std::string ComputerNameOf(std::string_view name);

// The name a road may write, from the first label of `name`: an empty one
// fails with "hostName is empty" (error 87), a longer one is cut to
// kMaxComputerName bytes, both with their report line; what remains must
// be a computer name, otherwise the CheckForm error naming `who`. Nothing
// is written by this.
Result<std::string> CheckedHostname(std::string_view who, std::string_view name);

// The answer file's text `xml` with every empty ComputerName element filled
// with `name` as XML character data. Fails with the escape error.
Result<std::string> FillComputerNameElements(std::string xml, std::string_view name);

// Fills every empty ComputerName element of the answer file at `path` with
// `name` as XML character data; an element that holds a name stays as it
// is. Returns the read, escape or write error; the file is replaced whole.
Error FillUnattendComputerName(std::string_view path, std::string_view name);

// CheckedHostname, then FillUnattendComputerName of kUnattendFile. Returns
// the first error; a refused name leaves the file untouched.
Error modifyHostnameInUnattendFile(std::string_view hostname);

// The marker that allows one start-time restart for instance `instId`.
// set: creates or truncates it; is: true when it exists, false with the
// error when it cannot be examined; clear: removes it (the error, if any).
Error setHostnameConfigured(std::string_view instId);
Result<bool> isHostnameConfigured(std::string_view instId);
Error clearHostnameConfigured(std::string_view instId);

// At the first start of an instance whose image was not prepared offline:
// when the host name differs from the metadata, sets it and restarts the
// machine at once and returns true: the caller ends the process with code
// 0. The marker allows one such restart, the next start removes it. Every
// failure is logged and ends the check with false; the caller goes on.
[[nodiscard]] bool ModifyHostnameOnStart();

// While setup has not completed: puts the metadata host name into the
// answer file when it differs from the current one. Success means nothing
// is left to do; otherwise the error of the step that failed.
Error TrySetHostnameOnSysprep();

// TrySetHostnameOnSysprep, telling also whether a failure came from the
// metadata service not answering (as opposed to the guest's own files).
struct SysprepHostnameAttempt {
  Error error;
  bool service_silent = false;
};
SysprepHostnameAttempt SetHostnameOnSysprep();

}  // namespace brivel::plugin
