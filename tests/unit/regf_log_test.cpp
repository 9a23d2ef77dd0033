// Replaying a dirty hive's transaction logs: the pure replay on generated
// hives and logs of both formats, the real hive Windows left dirty, and the
// registry mounting and opening dirty hives.
#include "platform/posix/regf_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "platform/registry.h"
#include "tests/support/hives.h"
#include "tests/support/real_hives.h"
#include "tests/support/regf_logs.h"
#include "tests/support/test_machine.h"
#include "tools/hivegen/hive_file.h"

namespace brivel::testing {
namespace {

using platform::posix::RegfBaseBlockChecksum;
using platform::posix::ReplayRegfLogs;
using Logs = std::vector<HiveBytes>;

// Builds three successive versions of one small hive, makes from them a dirty hive and the log
// files that lead on from it, and compares what the replay returns with the version the logs
// should reach. The dirty hive carries sequence numbers 11 and 10; log entries count up from the
// second, and the recovered hive is numbered one past the last entry applied. The table drives the
// pure replay, the registry fixture puts the same bytes on simulated drives and mounts or opens
// them, and the last fixture replays a real hive.
constexpr uint32_t kSecondary = 10;  // the dirty hive's second sequence number

// Three versions of a small hive, each one change after the one before: a
// key added, then a value large enough to need a bin of its own.
struct Versions {
  // before holds the key old, middle adds fromlog, and after puts the Blob value into it. An entry
  // is made from the difference of two neighbours, so the second one fits only on top of the
  // first.
  HiveBytes before, middle, after;
};

// Gives 6000 bytes as hive text, 00 at i = 0, 7, 14 and so on and 5a elsewhere, which is more than
// a 4096-byte page. There is no key line in it, so the value joins the key that ended the text
// before it.
std::string BigValue() {
  std::string text = "\"Blob\"=hex:";
  for (int i = 0; i < 6000; ++i) text += (i ? ",": "") + std::string(i % 7 ? "5a" : "00");
  return text + "\n";
}

// Each call reuses the one path, so the bytes are read back before the next version overwrites
// them. It throws because the ASSERT macros need a function returning void.
HiveBytes HiveOf(const TestMachine& scratch, const std::string& text) {
  const std::string path = scratch.root() + "/hive";
  if (auto err = hivegen::WriteHiveFromText(path, text)) throw std::runtime_error(err.message());
  return ReadBytes(path);
}

const Versions& Hives() {
  // Built once, on first use. The scratch machine may go at the end of the lambda, since the
  // versions are held in memory.
  static const Versions v = [] {
    TestMachine scratch;
    const std::string base = std::string(kBasicSystemHive) + "[ControlSet001\\Services\\old]\n\"Start\"=dword:2\n";
    const std::string middle = base + "[ControlSet001\\Services\\fromlog]\n\"Start\"=dword:3\n";
    return Versions{HiveOf(scratch, base), HiveOf(scratch, middle), HiveOf(scratch, middle + BigValue())};
  }();
  return v;
}

// The two numbers differ, 11 against 10, and that is what makes the hive dirty; its content is
// still the oldest version.
HiveBytes DirtyHive() { return WithSequence(Hives().before, kSecondary + 1, kSecondary); }
// Entry 10 leads from before to middle and entry 11, in Second, from middle to after. Cases pass
// another number to leave a gap or to start far above the hive's.
RegfLogEntry First(uint32_t sequence = kSecondary) { return DiffEntry(Hives().before, Hives().middle, sequence); }
RegfLogEntry Second(uint32_t sequence = kSecondary + 1) { return DiffEntry(Hives().middle, Hives().after, sequence); }

// Takes a copy, so the caller's log stays whole; at throws if the offset lies outside.
HiveBytes Flipped(HiveBytes bytes, size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

Result<platform::posix::RegfReplay> Replay(const HiveBytes& hive, const Logs& logs) {
  // The spans just view the logs. The table passes logs that are gone once the call returns, so
  // the recovered hive must own its bytes.
  std::vector<std::span<const uint8_t>> spans(logs.begin(), logs.end());
  return ReplayRegfLogs(hive, spans);
}

enum class Outcome { kNone, kMiddle, kAfter };

struct Case {
  const char* name;
  // A function, so that the logs are built when the case runs; built with the table, they would
  // create hives and a scratch machine during static initialisation, before main.
  std::function<Logs()> logs;
  Outcome outcome;
  uint32_t entries;  // applied
  // One past the last entry applied: entries 10 and 11 give 12, entry 10 alone gives 11, and 41 as
  // the last gives 42. For kNone the table has 0, which is not compared.
  uint32_t sequence;  // of the recovered hive
};

const Case kCases[] = {
    {"both entries in one log", [] { return Logs{NewFormatLog(Hives().before, {First(), Second()}), {}}; },
     Outcome::kAfter, 2, 12},
    {"entries split over the logs, the later log first",
     [] { return Logs{NewFormatLog(Hives().middle, {Second()}), NewFormatLog(Hives().before, {First()})}; },
     Outcome::kAfter, 2, 12},
    // SYSTEM_B's hive says 1621 and its logs start at 2107.
    {"numbers far above the hive's",
     [] { return Logs{NewFormatLog(Hives().before, {First(40)}), NewFormatLog(Hives().middle, {Second(41)})}; },
     Outcome::kAfter, 2, 42},
    {"older entries are skipped",
     [] {
       // Number 9 lies before the hive's 10. Its page of zeros would wipe the first page of the
       // bins if it were applied, so the comparison of the bytes would show it.
       RegfLogEntry stale{kSecondary - 1, Get32(Hives().before, 40), {{0, HiveBytes(4096, 0)}}};
       return Logs{NewFormatLog(Hives().before, {stale, First(), Second()})};
     },
     Outcome::kAfter, 2, 12},
    {"bad hash of the pages ends the log",
     [] {
       std::vector<size_t> at;
       HiveBytes log = NewFormatLog(Hives().before, {First(), Second()}, &at);
       return Logs{Flipped(log, log.size() - 1)};
     },
     Outcome::kMiddle, 1, 11},
    {"bad hash of the header ends the log",
     [] {
       std::vector<size_t> at;
       HiveBytes log = NewFormatLog(Hives().before, {First(), Second()}, &at);
       // Damage in the first entry leaves nothing in front of it to apply, and the sound entry
       // behind it must not be used on its own.
       return Logs{Flipped(log, at[0] + 16)};  // its hive bins size
     },
     Outcome::kNone, 0, 0},
    {"a number skipped in a log ends it",
     [] { return Logs{NewFormatLog(Hives().before, {First(), Second(kSecondary + 2)})}; }, Outcome::kMiddle, 1, 11},
    {"a number missing between the logs ends the replay",
     [] { return Logs{NewFormatLog(Hives().before, {First()}), NewFormatLog(Hives().middle, {Second(kSecondary + 2)})}; },
     Outcome::kMiddle, 1, 11},
    {"a truncated entry ends the log",
     [] {
       std::vector<size_t> at;
       HiveBytes log = NewFormatLog(Hives().before, {First(), Second()}, &at);
       // Keeps 1024 bytes of the second entry, less than a single page, so its header promises
       // more than the log holds.
       log.resize(at[1] + 1024);
       return Logs{log};
     },
     Outcome::kMiddle, 1, 11},
    {"a page outside the hive bins ends the log",
     [] {
       RegfLogEntry bad = Second();
       // Page offsets count from the start of the bins, so bins_size is the first offset past
       // their end. The entry's other pages are sound, but it is refused as a whole.
       bad.pages.push_back({bad.bins_size, HiveBytes(4096, 1)});
       return Logs{NewFormatLog(Hives().before, {First(), bad})};
     },
     Outcome::kMiddle, 1, 11},
    // Windows logs whole pages; a reference of no bytes or of a part of a
    // page would let an entry carry references without their bytes.
    {"a zero-length page reference ends the log",
     [] {
       RegfLogEntry bad = Second();
       bad.pages.push_back({0, HiveBytes()});
       return Logs{NewFormatLog(Hives().before, {First(), bad})};
     },
     Outcome::kMiddle, 1, 11},
    {"a page reference of part of a page ends the log",
     [] {
       RegfLogEntry bad = Second();
       bad.pages.push_back({0, HiveBytes(512, 1)});
       return Logs{NewFormatLog(Hives().before, {First(), bad})};
     },
     Outcome::kMiddle, 1, 11},
    // The bound is the page bytes logged, not the logs' file sizes: padding
    // a log does not let an entry claim bins nobody logged.
    {"hive bins beyond the pages logged ends the replay, whatever the logs' size",
     [] {
       RegfLogEntry grown = Second();
       // Claims 1 MiB more bins than the pages account for; the 4 MiB of padding below make the
       // file larger than the claim, which must not help.
       grown.bins_size += 1 << 20;
       HiveBytes log = NewFormatLog(Hives().before, {First(), grown});
       log.resize(log.size() + (4 << 20));
       return Logs{log};
     },
     Outcome::kMiddle, 1, 11},
    {"hive bins beyond what the hive and its logs hold",
     [] {
       RegfLogEntry huge{kSecondary, 0x40000000, {}};
       return Logs{NewFormatLog(Hives().before, {huge})};
     },
     Outcome::kNone, 0, 0},
    {"old format", [] { return Logs{OldFormatLog(Hives().before, Hives().after, kSecondary + 1), {}}; },
     Outcome::kAfter, 1, 12},
    {"old format, incomplete",
     [] {
       HiveBytes log = OldFormatLog(Hives().before, Hives().after, kSecondary + 1);
       // With the second number at 10 and the first at 11, the log's own header is marked
       // unfinished. The checksum is computed again afterwards, so the unequal numbers are the one
       // thing wrong.
       Put32(log, 8, kSecondary);
       Put32(log, 508, RegfBaseBlockChecksum(log));
       return Logs{log};
     },
     Outcome::kNone, 0, 0},
    {"old format, bad checksum",
     [] { return Logs{Flipped(OldFormatLog(Hives().before, Hives().after, kSecondary + 1), 100)}; }, Outcome::kNone,
     0, 0},
    {"old format, a sector missing",
     [] {
       HiveBytes log = OldFormatLog(Hives().before, Hives().after, kSecondary + 1);
       // Drops the last sector. An old log is one set of sectors, so it is not applied in part,
       // unlike a new log cut after its first entry.
       log.resize(log.size() - 512);
       return Logs{log};
     },
     Outcome::kNone, 0, 0},
    {"old format older than the hive",
     [] { return Logs{OldFormatLog(Hives().before, Hives().after, kSecondary - 1)}; }, Outcome::kNone, 0, 0},
    {"no logs", [] { return Logs{{}, {}}; }, Outcome::kNone, 0, 0},
    {"not logs", [] { return Logs{HiveBytes(5000, 'x'), Hives().after}; }, Outcome::kNone, 0, 0},
};

const HiveBytes& Expected(Outcome o) { return o == Outcome::kMiddle ? Hives().middle : Hives().after; }

TEST(RegfLog, ReplayTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto replay = Replay(DirtyHive(), c.logs());
    if (c.outcome == Outcome::kNone) {
      ASSERT_FALSE(replay.ok());
      EXPECT_NE(replay.error().message().find("no log entry from sequence number 10"), std::string::npos)
          << replay.error().message();
      continue;
    }
    ASSERT_TRUE(replay.ok()) << replay.error().message();
    const HiveBytes& got = replay.value().hive;
    const HiveBytes& want = Expected(c.outcome);
    EXPECT_EQ(replay.value().entries, c.entries);
    EXPECT_EQ(replay.value().sequence, c.sequence);
    // The hive bins are those of the version the log leads to, and the base
    // block is clean and sound.
    ASSERT_EQ(got.size(), want.size());
    // The base block, the first 4096 bytes, is left out because its numbers differ from the
    // generated version's. The sizes have to be equal first, since std::equal reads as many bytes
    // of want as got has.
    EXPECT_TRUE(std::equal(got.begin() + 4096, got.end(), want.begin() + 4096));
    EXPECT_EQ(Get32(got, 4), c.sequence);
    EXPECT_EQ(Get32(got, 8), c.sequence);
    EXPECT_EQ(Get32(got, 40), Get32(want, 40));
    EXPECT_EQ(Get32(got, 508), RegfBaseBlockChecksum(got));
  }
}

TEST(RegfLog, OnlyDirtyRegfHivesAreReplayed) {
  const Logs logs{NewFormatLog(Hives().before, {First()})};
  // A clean hive, a block without the regf signature, and one too short for a base block: each has
  // to be turned down though the log itself is good.
  for (const HiveBytes& hive : {Hives().before, HiveBytes(4096, 0), HiveBytes(100, 0)}) {
    EXPECT_FALSE(platform::posix::IsDirtyHive(hive));
    EXPECT_FALSE(Replay(hive, logs).ok());
  }
  EXPECT_TRUE(platform::posix::IsDirtyHive(DirtyHive()));
}

// What replay gives, hivex reads: the key and the value of the logs are there.
TEST(RegfLog, TheRecoveredHiveOpens) {
  TestMachine scratch;
  auto replay = Replay(DirtyHive(), {NewFormatLog(Hives().before, {First(), Second()})});
  ASSERT_TRUE(replay.ok()) << replay.error().message();
  const std::string path = scratch.root() + "/recovered";
  WriteBytes(path, replay.value().hive);
  auto value = hivegen::ReadHiveValue(path, "ControlSet001\\Services\\fromlog", "Blob");
  ASSERT_TRUE(value.ok()) << value.error().message();
  EXPECT_EQ(value.value().data.size(), 6000u);
}

// The registry replays the logs of a dirty hive it mounts or opens. The
// logs' names match in any case, as every file of the machine does.
class DirtyHiveRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.AddWindowsTree('c');
    machine_.AddWindowsTree('d');
    WriteHive(machine_, HivePath('c', "SOFTWARE"), "[Microsoft]\n");
    WriteHive(machine_, HivePath('c', "SYSTEM"), kBasicSystemHive);
    machine_.Activate();
  }
  // Unmounts what a test left and ignores the result. The tests with several cases also call it
  // themselves, to start each round without a mount.
  void TearDown() override { Discard(platform::UnloadHive(platform::RootKey::kLocalMachine, "_T")); }

  // Drive `drive`'s SYSTEM: the dirty hive, and the logs given.
  void WriteDirty(char drive, const HiveBytes& log1, const HiveBytes& log2) {
    WriteBytes(machine_.Host(HivePath(drive, "SYSTEM")), DirtyHive());
    const std::string config = std::string(1, drive) + ":\\Windows\\System32\\config\\";
    // An empty log writes no file and does not remove one already there, so tests that run several
    // rounds delete the logs first.
    if (!log1.empty()) WriteBytes(machine_.Host(config + "system.log1"), log1);
    if (!log2.empty()) WriteBytes(machine_.Host(config + "System.Log2"), log2);
  }
  void WriteDirtyWithLogs(char drive) {
    WriteDirty(drive, NewFormatLog(Hives().before, {First()}), NewFormatLog(Hives().middle, {Second()}));
  }
  Error Mount(platform::HiveLogReplay* replay) {
    return platform::LoadHive(platform::RootKey::kLocalMachine, "_T", HivePath('d', "SYSTEM"), replay);
  }
  HiveBytes File(const std::string& windows_path) { return ReadBytes(machine_.Host(windows_path)); }
  bool HasBlob(const std::string& hive) {
    return ReadHiveValue(machine_, hive, "ControlSet001\\Services\\fromlog", "Blob").has_value();
  }

  TestMachine machine_;
};

TEST_F(DirtyHiveRegistry, AMountReplaysTheLogsAndTheUnloadWritesTheHiveClean) {
  WriteDirtyWithLogs('d');
  const HiveBytes log1 = File("d:\\Windows\\System32\\config\\system.log1");
  platform::HiveLogReplay replay;
  ASSERT_FALSE(Mount(&replay));
  EXPECT_EQ(replay.entries, 2u);
  EXPECT_EQ(replay.unusable, "");
  {
    auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, "_T\\ControlSet001\\Services\\fromlog",
                                           platform::kKeyRead);
    ASSERT_TRUE(key.ok()) << key.error().message();
    auto blob = key.value().GetValue("Blob");
    ASSERT_TRUE(blob.ok());
    EXPECT_EQ(blob.value().data.size(), 6000u);
  }
  // Even with nothing changed the hive is written: whole, clean, numbered
  // past every log entry, so that Windows ignores the logs from now on.
  ASSERT_FALSE(platform::UnloadHive(platform::RootKey::kLocalMachine, "_T"));
  const HiveBytes hive = File(HivePath('d', "SYSTEM"));
  EXPECT_EQ(Get32(hive, 4), Get32(hive, 8));
  EXPECT_GT(Get32(hive, 8), kSecondary + 1);
  EXPECT_EQ(Get32(hive, 508), RegfBaseBlockChecksum(hive));
  EXPECT_TRUE(HasBlob(HivePath('d', "SYSTEM")));
  EXPECT_EQ(ReadHiveInteger(machine_, HivePath('d', "SYSTEM"), "ControlSet001\\Services\\old", "Start"), 2u);
  EXPECT_TRUE(File("d:\\Windows\\System32\\config\\system.log1") == log1);

  // The same variable goes in again still holding 2, so mounting a clean hive has to reset it to
  // 0. The old logs are still there and must be ignored.
  ASSERT_FALSE(Mount(&replay));
  EXPECT_EQ(replay.entries, 0u);
  EXPECT_EQ(replay.unusable, "");
}

// Without logs (none, or empty files) there is nothing Windows could
// recover either: the hive is mounted as it is, and the mount says why.
TEST_F(DirtyHiveRegistry, WithoutLogsTheHiveIsMountedAsItIsAndSaysWhy) {
  for (bool empty_files : {false, true}) {
    SCOPED_TRACE(empty_files ? "empty log files" : "no log files");
    TearDown();
    const std::string config = "d:\\Windows\\System32\\config\\";
    for (const char* log : {"system.log1", "System.Log2"}) {
      // An empty file and a missing one have to give the same result. The removal comes first so
      // that nothing is left from the round before.
      std::filesystem::remove(machine_.Host(config + log));
      if (empty_files) WriteBytes(machine_.Host(config + log), {});
    }
    WriteDirty('d', {}, {});
    platform::HiveLogReplay replay;
    ASSERT_FALSE(Mount(&replay));
    EXPECT_EQ(replay.entries, 0u);
    EXPECT_NE(replay.unusable.find("no log entry from sequence number 10"), std::string::npos) << replay.unusable;
    auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine, "_T\\ControlSet001\\Services",
                                           platform::kKeyAllAccess);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key.value().SubKeyNames().value(), std::vector<std::string>{"old"});
    // Unchanged, it stays as it was: dirty, for Windows to recover.
    key.value().Close();
    ASSERT_FALSE(platform::UnloadHive(platform::RootKey::kLocalMachine, "_T"));
    EXPECT_TRUE(File(HivePath('d', "SYSTEM")) == DirtyHive());
  }
}

// Logs that hold something the agent cannot replay are Windows' to recover:
// edited and written back clean, the hive would tell Windows to drop them.
// The mount fails (1015) naming why, and the hive and its logs stay as
// they are.
TEST_F(DirtyHiveRegistry, LogsThatCannotBeReplayedKeepTheHiveFromBeingMounted) {
  RegfLogEntry grown = First();
  grown.bins_size += 1 << 20;
  const struct {
    const char* name;
    HiveBytes log1, log2;
    // Part of the message expected. The error code is 1015 in all three cases, so the text is what
    // tells the reasons apart.
    const char* why;
  } cases[] = {
      {"damaged logs", Flipped(NewFormatLog(Hives().before, {First()}), 530), HiveBytes(512, 0), "bad hash"},
      {"growth beyond the pages logged", NewFormatLog(Hives().before, {grown}), {}, "within the pages the logs hold"},
      {"not logs", HiveBytes(4096, 0), {}, "no base block"},
  };
  const std::string config = "d:\\Windows\\System32\\config\\";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    for (const char* log : {"system.log1", "System.Log2"}) std::filesystem::remove(machine_.Host(config + log));
    WriteDirty('d', c.log1, c.log2);
    platform::HiveLogReplay replay;
    Error err = Mount(&replay);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.system_code(), 1015u);
    EXPECT_NE(err.message().find("logs cannot be replayed"), std::string::npos) << err.message();
    EXPECT_NE(err.message().find(c.why), std::string::npos) << err.message();
    EXPECT_TRUE(platform::RegistryKey::Open(platform::RootKey::kLocalMachine, "_T\\ControlSet001",
                                            platform::kKeyRead)
                    .error());
    EXPECT_TRUE(File(HivePath('d', "SYSTEM")) == DirtyHive());
    EXPECT_TRUE(File(config + "system.log1") == c.log1);
  }
}

TEST_F(DirtyHiveRegistry, TheLiveHiveIsReadRecoveredAndWrittenCleanByAChange) {
  WriteDirtyWithLogs('c');
  {
    // No mount here: the live hive is opened directly. fromlog is not in the hive file itself, so
    // the open succeeds only if the logs were replayed in memory.
    auto key = platform::RegistryKey::Open(platform::RootKey::kLocalMachine,
                                           "SYSTEM\\CurrentControlSet\\Services\\fromlog", platform::kKeyRead);
    ASSERT_TRUE(key.ok()) << key.error().message();
    EXPECT_TRUE(key.value().GetValue("Blob").ok());
  }
  EXPECT_TRUE(File(HivePath('c', "SYSTEM")) == DirtyHive());  // a read writes nothing
  {
    auto key = platform::RegistryKey::Create(platform::RootKey::kLocalMachine,
                                             "SYSTEM\\CurrentControlSet\\Services\\new", platform::kKeyAllAccess);
    ASSERT_TRUE(key.ok()) << key.error().message();
    // A change is what makes the recovered hive go to the file, the logs' content along with the
    // new value, as the Blob check below shows.
    ASSERT_FALSE(key.value().SetDword("Start", 4));
  }
  const HiveBytes hive = File(HivePath('c', "SYSTEM"));
  EXPECT_EQ(Get32(hive, 4), Get32(hive, 8));
  EXPECT_TRUE(HasBlob(HivePath('c', "SYSTEM")));
  EXPECT_EQ(ReadHiveInteger(machine_, HivePath('c', "SYSTEM"), "ControlSet001\\Services\\new", "Start"), 4u);
}

// The real SYSTEM_B and the two logs Windows left beside it.
class RealDirtyHive : public ::testing::Test {
 protected:
  // Unpacked once for the suite. scratch_ has to be set first, because Path builds on it; it is
  // valid until TearDownTestSuite.
  static void SetUpTestSuite() {
    scratch_ = new TestMachine();
    for (const char* name : {"SYSTEM_B", "SYSTEM_B.LOG1", "SYSTEM_B.LOG2", "SYSTEM"})
      UnpackRealData(name, Path(name));
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static std::string Path(const std::string& name) { return scratch_->root() + "/" + name; }

  static TestMachine* scratch_;
};
TestMachine* RealDirtyHive::scratch_ = nullptr;

TEST_F(RealDirtyHive, ItsTwentyFourEntriesAddTheirKeysAndValues) {
  const HiveBytes hive = ReadBytes(Path("SYSTEM_B"));
  const HiveBytes log1 = ReadBytes(Path("SYSTEM_B.LOG1"));
  const HiveBytes log2 = ReadBytes(Path("SYSTEM_B.LOG2"));
  ASSERT_TRUE(platform::posix::IsDirtyHive(hive));
  EXPECT_FALSE(platform::posix::IsDirtyHive(ReadBytes(Path("SYSTEM"))));
  auto replay = Replay(hive, {log1, log2});
  ASSERT_TRUE(replay.ok()) << replay.error().message();
  EXPECT_EQ(replay.value().entries, 24u);
  // The logs start at 2107, so 24 entries run to 2130, and one past that is 2131.
  EXPECT_EQ(replay.value().sequence, 2131u);
  // Which log holds the earlier entries must not depend on the argument order: swapped, they have
  // to give the same bytes.
  auto swapped = Replay(hive, {log2, log1});
  ASSERT_TRUE(swapped.ok());
  EXPECT_TRUE(swapped.value().hive == replay.value().hive);

  WriteBytes(Path("recovered"), replay.value().hive);
  const HiveCounts before = CountHive(Path("SYSTEM_B"));
  const HiveCounts after = CountHive(Path("recovered"));
  EXPECT_EQ(after.keys - before.keys, 2472u);
  EXPECT_EQ(after.values - before.values, 3944u);
  auto service = hivegen::ReadSubKeyNames(Path("recovered"), "ControlSet001\\Services\\ad_driver");
  EXPECT_TRUE(service.ok());
  // The service is missing from the hive as Windows left it, so finding it above shows that it
  // came from the logs.
  EXPECT_FALSE(hivegen::ReadSubKeyNames(Path("SYSTEM_B"), "ControlSet001\\Services\\ad_driver").ok());
}

}  // namespace
}  // namespace brivel::testing
