// Where the agent keeps its files: the program directory, and the
// directory of each instance inside it (INSTANCE_<id>). The id rule lives
// here because an id names a directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivel::plugin {

// The program directory joined with `name`.
std::string ProgramPath(std::string_view name);

inline constexpr size_t kMaxInstanceIdChars = 128;

// Whether an instance id can name its directory of the program directory as
// it is: 1 to kMaxInstanceIdChars letters, digits, "-", "_" and ".", not
// ending in ".". The one rule for every use of an id.
bool IsSafeInstanceId(std::string_view instId);
// Success for a safe id; otherwise error 123 (invalid name) "invalid
// instance id: <id>", the id shown printable and cut.
Error CheckInstanceId(std::string_view instId);

// The id of the instance the agent runs on, found once per process. The
// cloud side supplies it (plugin/cloud/instance_identity.cpp): the framework
// keeps state per instance without knowing how the id is found.
Result<std::string> CurrentInstanceId();

// The instance directory: the program directory joined with "INSTANCE_" +
// the instance identifier. Fails with the identity's error, or when the
// identifier would name something outside the program directory.
Result<std::string> InstanceDir();
// The same for the identifier `instId`, without asking for the identity.
Result<std::string> InstanceDirOf(std::string_view instId);

}  // namespace brivel::plugin
