#include "platform/posix/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace brivel::platform::posix {
namespace {

constexpr char kMark[] = ".tmp-";

std::string Prefix(const std::string& name) { return "." + name + kMark; }

bool Running(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

}  // namespace

// Best effort: a leftover that cannot be removed now is tried again at the
// next write.
void RemoveLeftovers(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  while (const dirent* e = readdir(d.get())) {
    long pid = WriterOfTemporary(e->d_name);
    if (pid > 0 && !Running(pid)) unlink((dir + "/" + e->d_name).c_str());
  }
}

long WriterOfTemporary(const std::string& entry) {
  // ".<name>" with a name of one character at least, then the mark.
  const size_t mark = entry.rfind(kMark);
  if (entry.size() < 2 || entry[0] != '.' || mark == std::string::npos || mark < 2) return 0;
  long pid = 0;
  const size_t first = mark + sizeof(kMark) - 1;
  size_t i = first;
  for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && pid < (1L << 31); ++i) pid = pid * 10 + (entry[i] - '0');
  // Six random characters follow the pid's dash.
  if (i == first || i + 7 != entry.size() || entry[i] != '-') return 0;
  return pid;
}

int MakeTemporaryBeside(const std::string& target, std::string& temp) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveLeftovers(dir);
  temp = dir + "/" + Prefix(name) + std::to_string(getpid()) + "-XXXXXX";
  return mkostemp(temp.data(), O_CLOEXEC);
}

}  // namespace brivel::platform::posix
