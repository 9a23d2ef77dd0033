// The emulated machine's account database: the file accounts.json in the
// machine directory, an object from account name to its entry
// {"password": ..., "refuse": {"error": N, "times": K}}. Without the file
// the machine has the one account Administrator. Each call is journaled
// beside the stand-in tools' calls, without the password.
#include "platform/accounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/posix/case_fold.h"
#include "platform/posix/machine.h"
#include "platform/posix/temp_file.h"
#include "platform/secret.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

using nlohmann::json;
using posix::Fd;

constexpr char kStore[] = "accounts.json";
constexpr char kStoreLock[] = ".accounts.lock";
constexpr char kJournal[] = "journal.jsonl";
constexpr uint32_t kLevel = 1003;

Result<json> LoadStore(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_valid()) {
    // The default account exists only in memory until a change is saved.
    if (errno == ENOENT) return json{{"Administrator", json::object()}};
    return posix::ErrnoError(errno, "open", path);
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::ErrnoError(errno, "read", path);
    }
    text.append(buf, static_cast<size_t>(n));
  }
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // fails the check below like any other wrong type.
  json store = json::parse(text, nullptr, false);
  WipeText(text);
  if (!store.is_object()) return Error::System(win_error::kInvalidData, path + ": not a JSON object of accounts");
  return store;
}

// Replaced whole, readable by its owner only: it holds passwords.
Error SaveStore(const std::string& path, const json& store) {
  std::string temp;
  // The temporary lies beside the store because rename() replaces a file atomically only within
  // one file system.
  Fd fd(posix::MakeTemporaryBeside(path, temp));
  if (!fd.is_valid()) return posix::ErrnoError(errno, "create", path);
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw here, outside the caller's try block.
  std::string text = store.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  int err = 0;
  // A write may take only part of the text, so the loop goes on from `done`; an interrupted one is
  // tried again.
  for (size_t done = 0; done < text.size() && err == 0;) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n >= 0) done += static_cast<size_t>(n);
    else if (errno != EINTR) err = errno;
  }
  WipeText(text);
  // Synced before the rename, so that after a crash the name does not point at content that never
  // reached the disk.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    // `err` was saved at the failing step, since unlink() may overwrite errno. The old store is
    // still in place.
    return posix::ErrnoError(err, "write", path);
  }
  return {};
}

void JournalCall(const posix::Machine& m, const std::string& account, uint32_t status) {
  json line = {{"tool", "NetUserSetInfo"},
               {"args", {account, std::to_string(kLevel)}},
               {"stdin", ""},
               {"exitCode", status},
               {"answers", json::array()}};
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  Fd fd(::open(m.MachineFile(kJournal).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  // The journal is the tests' record; the call's outcome does not hang on it.
  if (fd.is_valid()) (void)!::write(fd.get(), text.data(), text.size());
}

// The status of one change of `entry`, applied to it.
uint32_t Change(json& entry, std::string_view password) {
  // Without "times" the refusal is permanent. With "times" 2, two calls fail and count it down to
  // 0, and the third sets the password. A value of the wrong JSON type throws, which
  // SetAccountPassword catches.
  if (entry.contains("refuse")) {
    json& refuse = entry["refuse"];
    const auto error = refuse.value("error", win_error::kAccessDenied);
    if (!refuse.contains("times")) return error;
    const int times = refuse["times"].get<int>();
    if (times > 0) {
      refuse["times"] = times - 1;
      return error;
    }
  }
  entry["password"] = std::string(password);
  return win_error::kSuccess;
}

}  // namespace

Error SetAccountPassword(const std::string& account, std::string_view password) {
  const std::string op = "NetUserSetInfo " + account;
  if (account.find('\0') != std::string::npos || password.find('\0') != std::string_view::npos)
    return Error::System(win_error::kInvalidParameter, op + ": a NUL byte cannot be passed");
  const posix::Machine& m = posix::Machine::Get();
  const std::string path = m.MachineFile(kStore);
  // The lock has a file of its own because each save puts a new file under the store's name, and a
  // lock on the old one would not exclude later callers. It is taken before loading, so that
  // concurrent calls cannot overwrite each other's change.
  Fd lock(::open(m.MachineFile(kStoreLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.is_valid() || ::flock(lock.get(), LOCK_EX) != 0)
    return posix::ErrnoError(errno, "lock", m.MachineFile(kStoreLock)).Wrap(op + ": ");

  auto store = LoadStore(path);
  if (!store.ok()) return store.error().Wrap(op + ": ");
  // Stands unless the loop finds the account.
  uint32_t status = win_error::kNerrUserNotFound;
  try {
    for (auto& [name, entry] : store.value().items()) {
      if (!posix::SameName(name, account)) continue;
      // Anything but an object, such as null, is replaced by an empty one, since Change() looks up
      // and sets keys in it.
      if (!entry.is_object()) entry = json::object();
      status = Change(entry, password);
      break;
    }
  } catch (const json::exception& e) {
    return Error::System(win_error::kInvalidData, op + ": " + path + ": " + e.what());
  }
  // A refusal is saved too, because it may have lowered "times". An unknown account has changed
  // nothing, so no store is written for it.
  if (status != win_error::kNerrUserNotFound) {
    if (Error err = SaveStore(path, store.value())) return err.Wrap(op + ": ");
  }
  // Reached for success, refusal and unknown account alike; a store that cannot be loaded or saved
  // returns earlier and leaves no journal line.
  JournalCall(m, account, status);
  if (status == win_error::kSuccess) return {};
  return Error::System(status, op + ": " + win_error::SystemMessage(status));
}

}  // namespace brivel::platform
