// ISO-mode calls on a guest whose SYSTEM hive Windows left dirty: the real
// SYSTEM_B with the two logs Windows wrote beside it, and a hive whose logs
// are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "tests/support/hives.h"
#include "tests/support/iso_guest.h"
#include "tests/support/iso_machine.h"
#include "tests/support/paths.h"
#include "tests/support/real_hives.h"
#include "tests/support/regf_logs.h"
#include "tools/hivegen/hive_file.h"

using brivel::testing::kIsoServiceImage;

namespace brivel::testing {
namespace {

const std::string kGuestHive = "c:\\Windows\\System32\\config\\SYSTEM";
const std::string kServiceKey = "ControlSet001\\Services\\brivel";

// Key path → value name → value, names folded.
using Values = std::map<std::string, std::map<std::string, hivegen::HiveValue>>;

std::string Fold(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Values ReadAll(const std::string& path) {
  auto tree = hivegen::ReadHiveFile(path);
  if (!tree.ok()) throw std::runtime_error(path + ": " + tree.error().message());
  Values all;
  for (const auto& key : tree.value()) {
    auto& values = all[Fold(key.path)];
    for (const auto& v : key.values) values[Fold(v.name)] = v;
  }
  return all;
}

size_t CountValues(const Values& all) {
  size_t n = 0;
  for (const auto& [key, values] : all) n += values.size();
  return n;
}

TEST(DirtyGuestHive, InitializeKeepsWhatTheLogsHoldBesideTheAgentsService) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  const std::string hive = iso.machine().Host(kGuestHive);
  UnpackRealData("SYSTEM_B", hive);
  UnpackRealData("SYSTEM_B.LOG1", hive + ".LOG1");
  UnpackRealData("SYSTEM_B.LOG2", hive + ".log2");  // any case, as Windows names match
  const Values primary = ReadAll(hive);

  AgentResult r = iso.Run({"initialize"});
  EXPECT_EQ(r.std_out, "0:success");
  EXPECT_EQ(r.exit_code, 0);
  std::string log = iso.Log();
  EXPECT_EQ(CountOf(log, "[info] RegLoadKey c:\\Windows\\System32\\config\\SYSTEM: dirty hive, 24 log entries replayed"),
            1u)
      << log;

  const Values now = ReadAll(hive);
  // The logs' keys and values (2,472 and 3,944) are there, and the
  // agent's service with its five values; the primary file's keys stayed.
  EXPECT_EQ(now.size(), primary.size() + 2472 + 1);
  EXPECT_EQ(CountValues(now), CountValues(primary) + 3944 + 6);
  EXPECT_TRUE(now.count(Fold("ControlSet001\\Services\\ad_driver")));
  for (const auto& [key, values] : primary) EXPECT_TRUE(now.count(key)) << key;
  EXPECT_EQ(ReadHiveString(iso.machine(), kGuestHive, kServiceKey, "ImagePath"),
            kIsoServiceImage);
  const HiveBytes bytes = ReadBytes(hive);
  EXPECT_EQ(Get32(bytes, 4), Get32(bytes, 8));

  // The hive is clean now: the next call replays nothing.
  r = iso.Config({"hostname", "web01"});
  log = iso.Log();
  EXPECT_EQ(CountOf(log, "log entries replayed"), 1u) << log;
  EXPECT_EQ(CountOf(log, "without usable logs"), 0u) << log;
}

// With no logs at all there is nothing for Windows to recover either.
// (Logs it cannot replay keep the hive from being edited:
// iso_hostile_disk_test.cpp.)
TEST(DirtyGuestHive, WithoutLogsTheHiveIsEditedAndTheLogSaysSo) {
  IsoMachine iso(BRIVEL_AGENT_BINARY);
  const std::string hive = iso.machine().Host(kGuestHive);
  HiveBytes bytes = ReadBytes(hive);
  WriteBytes(hive, WithSequence(bytes, Get32(bytes, 4) + 1, Get32(bytes, 4)));
  WriteBytes(hive + ".LOG1", HiveBytes());

  AgentResult r = iso.Run({"initialize"});
  EXPECT_EQ(r.std_out, "0:success");
  EXPECT_EQ(ReadHiveString(iso.machine(), kGuestHive, kServiceKey, "ImagePath"),
            kIsoServiceImage);
  const std::string warning =
      "RegLoadKey c:\\Windows\\System32\\config\\SYSTEM: dirty hive without usable logs, edited without them: "
      "no log entry from sequence number ";
  const std::vector<std::string> errors = LogMessages(iso.machine(), "error");
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.rfind(warning, 0) == 0; }))
      << iso.Log();
}

}  // namespace
}  // namespace brivel::testing
