// Transaction logs replayed onto a dirty hive when it is mounted or opened:
// the hive file and its two logs come from the guest disk. The input is two
// little-endian 32-bit lengths (hive, first log), then the hive, the first
// log and, with the rest, the second. A replay that succeeds gives a whole,
// clean hive no larger than the hive and the logs together.
#include <algorithm>
#include <span>

#include "fuzz/fuzz_check.h"
#include "platform/posix/regf_log.h"

using namespace brivel;

namespace {

uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::span<const uint8_t> input(data, size);
  std::span<const uint8_t> rest = input.subspan(8);
  const size_t hive_size = std::min<size_t>(Get32(input, 0), rest.size());
  const auto hive = rest.first(hive_size);
  rest = rest.subspan(hive_size);
  const size_t log_size = std::min<size_t>(Get32(input, 4), rest.size());
  const std::span<const uint8_t> logs[] = {rest.first(log_size), rest.subspan(log_size)};

  auto replay = platform::posix::ReplayRegfLogs(hive, logs);
  if (!replay.ok()) {
    FUZZ_CHECK(!replay.error().message().empty());
    return 0;
  }
  const auto& out = replay.value().hive;
  FUZZ_CHECK(replay.value().entries > 0);
  FUZZ_CHECK(out.size() >= 4096 && out.size() <= hive.size() + logs[0].size() + logs[1].size());
  FUZZ_CHECK(out.size() == 4096 + size_t{Get32(out, 40)});
  FUZZ_CHECK(Get32(out, 4) == replay.value().sequence && Get32(out, 8) == replay.value().sequence);
  FUZZ_CHECK(Get32(out, 508) == platform::posix::RegfBaseBlockChecksum(out));
  FUZZ_CHECK(!platform::posix::IsDirtyHive(out));
  return 0;
}
