/*
 * Builds a temporary machine directory once, before libFuzzer's first input, then points the
 * platform layer and the logger at it.
 */
#include "fuzz/scratch_machine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_check.h"
#include "log/brivellog.h"
#include "platform/posix/machine.h"

namespace brivel::fuzz {
namespace {

std::string gRoot;

}  // namespace

const std::string& ScratchMachineRoot() { return gRoot; }

}  // namespace brivel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "brivel-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so root is the real path only after this call.
  FUZZ_CHECK(mkdtemp(root.data()) != nullptr);
  brivel::fuzz::gRoot = root;
  fs::create_directories(root + "/drives/c/fuzz/log");
  std::ofstream(root + "/machine.json") << R"({"systemDrive": "c", "timeScale": 0, "clockStart": "2026-12-15T09:05:00"})";
  // Parsers log what they refuse; a long run must not fill the disk with it.
  fs::create_symlink("/dev/null", root + "/drives/c/fuzz/log/fuzz.20261215.log");
  FUZZ_CHECK(!brivel::platform::posix::Machine::UseForTesting(root));
  // Must come before any record: the first one would otherwise build a logger named "brivel",
  // whose file misses the link made for fuzz.20261215.log.
  brivel::log::InitLog("fuzz", "C:\\fuzz");
  return 0;
}
