#include "plugin/framework/plugin_clean.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <cstdio>
#include <utility>

#include "log/brivellog.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "plugin/framework/plugin_list.h"
#include "utils/aes.h"
#include "utils/file.h"

namespace brivel::plugin {
namespace {

// The lists a first start runs, in the order they are tagged and filed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFiledLists = {{
    {kNamespacePre, kStageMain},
    {kNamespaceGshell, kStageMain},
    {kNamespacePost, kStageMain},
    {kNamespaceCustomized, kStageMain},
    {"", kStageIsoInit},
}};

Result<std::string> FailedPluginPath() {
  auto dir = InstanceDir();
  if (!dir.ok()) return dir.error();
  return (platform::WinPath(dir.value()) / kFailedPluginList).str();
}

void MakeDir(const std::string& dir) {
  if (!platform::IsDirectory(dir)) Discard(platform::CreateDirectories(dir, true));  // a failure shows at the write
}

// A hand-edited list may name the plugin in another case (the factory then
// refuses it, but the record is filed all the same) or carry the password
// under the command word the ISO mode gives it: either way it is masked.
bool IsPasswordRecord(const Plugin& record) {
  if (platform::EqualsIgnoreCase(record.Name, kPasswordRecordName)) return true;
  return record.Params && !record.Params->empty() &&
         platform::EqualsIgnoreCase(record.Params->front(), kPasswordCommandWord);
}

// Records of a tagged list split by frequency, password records masked.
struct FilingGroups {
  std::vector<Plugin> per_start;
  std::vector<Plugin> backup;
};

std::vector<Plugin> Masked(std::vector<Plugin> records) {
  for (auto& record : records)
    if (IsPasswordRecord(record)) record.Params = PasswordPlaceholders();
  return records;
}

FilingGroups SplitForFiling(std::vector<Plugin> records) {
  FilingGroups groups;
  for (auto& record : Masked(std::move(records))) {
    if (record.Frequency == kFrequencyPerStart) groups.per_start.push_back(std::move(record));
    else groups.backup.push_back(std::move(record));
  }
  return groups;
}

void KeepForNextRun(const std::string& tagged_name) {
  log::Errorf("%s stays in the program directory and is filed at the next run", tagged_name.c_str());
}

// A per-start list that no longer decodes would stop every later filing: it
// is kept for inspection under a stamped name and a new list is started. A
// list that cannot be read at all may be so only for now and is left alone;
// its read error is returned, as is the error of setting a list aside.
Error SetAsideDamagedPerStartList(const std::string& path, const std::string& stamp) {
  if (!platform::Exists(path)) return Error();
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  auto decoded = DecodeFiledList(text.value());
  if (decoded.ok()) return Error();
  const std::string kept = path + std::string(kDamagedSuffix) + stamp;
  if (Error err = platform::MoveFile(path, kept, platform::kMoveWriteThrough)) return err;
  log::Errorf("%s is damaged (%s), kept as %s; a new one is started", path.c_str(),
              decoded.error().message().c_str(), kept.c_str());
  return Error();
}

// A backup of `tagged_name` in `dir` that holds `content` already: a filing
// that ended before the tagged list left the program directory made it.
std::optional<std::string> EarlierBackup(const std::string& dir, const std::string& tagged_name,
                                         const std::string& content) {
  auto entries = platform::ListDirectory(dir);
  if (!entries.ok()) return std::nullopt;
  const size_t stamp_size = BackupTimeStamp(platform::TimePoint()).size();
  for (const auto& e : entries.value()) {
    if (e.is_directory || e.name.size() != tagged_name.size() + stamp_size || e.name.rfind(tagged_name, 0) != 0)
      continue;
    const std::string stamp = e.name.substr(tagged_name.size());
    if (stamp[0] != '_' || stamp.find_first_not_of("0123456789_-") != std::string::npos) continue;
    const std::string path = (platform::WinPath(dir) / e.name).str();
    auto text = platform::ReadFile(path);
    if (text.ok() && text.value() == content) return path;
  }
  return std::nullopt;
}

// Appends the per-start records of the filing `filing` (a tagged list's name
// and digest) and names the filing in the list, in one write: a filing
// repeated after a run ended before the tagged list left appends nothing.
// Gives whether it appended.
Result<bool> AppendPerStart(const std::string& path, const std::vector<Plugin>& records, const std::string& filing) {
  FiledList list;
  if (platform::Exists(path)) {
    auto text = platform::ReadFile(path);
    if (!text.ok()) return text.error();
    auto decoded = DecodeFiledList(text.value());
    if (!decoded.ok()) return decoded.error();
    list = std::move(decoded.value());
  }
  if (std::find(list.filed.begin(), list.filed.end(), filing) != list.filed.end()) return false;
  list.plugins.insert(list.plugins.end(), records.begin(), records.end());
  list.filed.push_back(filing);
  if (Error err = platform::ReplaceFile(path, EncodeFiledList(list), /*owner_only=*/true)) return err;
  return true;
}

// The backup of a list that stays tagged goes too: the next run writes its own.
void TakeBackBackup(const std::string& backup_path) {
  if (Error err = platform::RemoveFile(backup_path))
    log::Errorf("remove %s failed %s", backup_path.c_str(), err.message().c_str());
  else
    log::Infof("back up %s taken back", backup_path.c_str());
}

// A tagged list left behind would be filed again, its per-start records
// twice; lists copied from read-only media keep that attribute.
void RemoveTaggedList(const std::string& tagged_path) {
  Discard(utils::RemoveReadOnlyAttr(tagged_path));  // a failure shows at the removal
  if (Error err = platform::RemoveFile(tagged_path))
    log::Errorf("remove %s failed %s", tagged_path.c_str(), err.message().c_str());
}

// A tagged list that never ran is not filed as if it had: it is kept aside
// in the instance directory, masked where it decodes (it can hold a
// password), and leaves the program directory.
void KeepRejectedList(const std::string& name, const std::string& tagged_path,
                      const Result<std::vector<Plugin>>& records, const Error& why) {
  const std::string tagged_name = name + std::string(kTaggedSuffix);
  auto dir = InstanceDir();
  if (!dir.ok()) {
    log::Error("CleanPlugins failed:" + dir.error().message());
    return;
  }
  MakeDir(dir.value());
  const std::string kept =
      (platform::WinPath(dir.value()) / (name + std::string(kRejectedSuffix) + BackupTimeStamp(platform::Now()))).str();
  Error err;
  if (records.ok()) {
    err = platform::ReplaceFile(kept, EncodePluginList(Masked(records.value())), /*owner_only=*/true);
    if (!err) RemoveTaggedList(tagged_path);
  } else {
    err = platform::MoveFile(tagged_path, kept, platform::kMoveReplaceExisting | platform::kMoveWriteThrough);
  }
  if (err) {
    log::Errorf("keep %s aside as %s failed %s", tagged_name.c_str(), kept.c_str(), err.message().c_str());
    KeepForNextRun(tagged_name);
    return;
  }
  log::Errorf("%s was rejected (%s): none of its records ran; it is kept as %s and not filed", name.c_str(),
              why.message().c_str(), kept.c_str());
}

}  // namespace

std::vector<std::string> PasswordPlaceholders() { return {"passwd", "user_name", "password"}; }

std::string BackupTimeStamp(platform::TimePoint t) {
  platform::LocalTime lt = platform::ToLocalTime(t);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "_%04d_%02d_%02d-%02d_%02d_%02d", lt.year, lt.month, lt.day, lt.hour,
                lt.minute, lt.second);
  return buf;
}

void SaveFailedPlugin(const IPlugin& plugin) {
  if (plugin.GetStage() != kStageMain) return;
  auto dir = InstanceDir();
  if (!dir.ok()) {
    log::Error("SaveFailedPlugin failed:" + dir.error().message());
    return;
  }
  MakeDir(dir.value());
  const std::string path = (platform::WinPath(dir.value()) / kFailedPluginList).str();
  if (platform::Exists(path)) {
    auto list = getPlgListFromFile(path);
    if (!list.ok()) {
      log::Error("SaveFailedPlugin failed:" + list.error().message());
      return;
    }
    for (const auto& record : list.value())
      if (record.Name == plugin.GetName()) return;
  }
  auto record = DecodePlugin(plugin.GetPlugJson());
  Error err = record.ok() ? addPlgToFile(path, record.value()) : record.error();
  if (err) log::Error("SaveFailedPlugin failed:" + err.message());
}

void DelFailedPlugin(const IPlugin& plugin) {
  if (plugin.GetStage() != kStageMain) return;
  auto path = FailedPluginPath();
  Error err = path.ok() ? delPlgFromFile(path.value(), plugin.GetName()) : path.error();
  if (err) log::Error("DelFailedPlugin failed:" + err.message());
}

void RetryFailedPlugin() {
  auto path = FailedPluginPath();
  if (!path.ok()) {
    log::Error("RetryFailedPlugin failed:" + path.error().message());
    return;
  }
  auto plugins = loadPluginsByPath(path.value());
  if (!plugins.ok()) {
    log::Error("RetryFailedPlugin failed:" + plugins.error().message());
    return;
  }
  // Every outcome is logged and kept or dropped per plugin; nothing must succeed.
  Discard(executePlgs(plugins.value(), kStageMain, /*saveFailedPlg=*/false, /*cleanFailedPlg=*/true));
}

void TagPluginToDelete(std::string_view Namespace, std::string_view stage) {
  const std::string name = ListFileName(Namespace, stage);
  const std::string path = ProgramPath(name);
  if (!platform::Exists(path)) return;
  if (Error err = platform::MoveFile(path, path + std::string(kTaggedSuffix), platform::kMoveReplaceExisting)) {
    log::Errorf("rename %s failed %s", name.c_str(), err.message().c_str());
    return;
  }
  log::Infof("%s has been renamed", name.c_str());
}

void TagAllPluginsToDelete() {
  for (const auto& [name_space, stage] : kFiledLists) TagPluginToDelete(name_space, stage);
}

bool FinishFirstStartTagging() {
  bool tagged = false;
  for (const auto& [name_space, stage] : kFiledLists)
    tagged = tagged || platform::Exists(ProgramPath(ListFileName(name_space, stage) + std::string(kTaggedSuffix)));
  if (!tagged) return false;
  // Lists of a new first start beside tagged ones left from before: that
  // first start runs, and tags and files everything at its end.
  if (platform::Exists(ProgramPath(ListFileName(kNamespacePre, kStageMain))) &&
      platform::Exists(ProgramPath(ListFileName(kNamespacePost, kStageMain))))
    return false;
  bool logged = false;
  for (const auto& [name_space, stage] : kFiledLists) {
    if (!platform::Exists(ProgramPath(ListFileName(name_space, stage)))) continue;
    if (!logged) log::Info("the first start of an earlier boot ended while its lists were tagged: tagging the rest");
    logged = true;
    TagPluginToDelete(name_space, stage);
  }
  return true;
}

void CleanPlugins(std::string_view Namespace, std::string_view stage) {
  const std::string tagged_name = ListFileName(Namespace, stage) + std::string(kTaggedSuffix);
  const std::string tagged_path = ProgramPath(tagged_name);
  auto text = platform::ReadFile(tagged_path);
  if (!text.ok()) {
    log::Infof("no configs found in %s", tagged_name.c_str());
    return;
  }
  auto records = DecodePluginList(text.value());
  if (Error why = records.ok() ? ListRejection(records.value()) : records.error()) {
    KeepRejectedList(ListFileName(Namespace, stage), tagged_path, records, why);
    return;
  }
  FilingGroups groups = SplitForFiling(std::move(records.value()));
  if (groups.per_start.empty() && groups.backup.empty()) {
    log::Info("no need to clean configs");
    return;
  }
  auto dir = InstanceDir();
  if (!dir.ok()) {
    log::Error("CleanPlugins failed:" + dir.error().message());
    return;
  }
  // The same list filed again (the run that filed it ended before it could
  // remove it) is known by its name and content.
  auto digest = utils::Sha256Hex(text.value());
  if (!digest.ok()) {
    log::Error("CleanPlugins failed:" + digest.error().message());
    KeepForNextRun(tagged_name);
    return;
  }
  const std::string filing = tagged_name + ":" + digest.value();
  const std::string stamp = BackupTimeStamp(platform::Now());
  MakeDir(dir.value());
  const std::string per_start_path = (platform::WinPath(dir.value()) / kPerStartList).str();

  // Nothing leaves the program directory before both writes succeeded.
  if (!groups.per_start.empty()) {
    if (Error err = SetAsideDamagedPerStartList(per_start_path, stamp)) {
      log::Infof("write %s failed %s", per_start_path.c_str(), err.message().c_str());
      KeepForNextRun(tagged_name);
      return;
    }
  }
  const std::string backup_text = EncodePluginList(groups.backup);
  std::string backup_path;
  bool backup_written = false;
  if (auto earlier = EarlierBackup(dir.value(), tagged_name, backup_text)) {
    backup_path = *earlier;
    log::Infof("back up %s OK, made by an earlier filing", backup_path.c_str());
  } else {
    backup_path = (platform::WinPath(dir.value()) / (tagged_name + stamp)).str();
    if (Error err = platform::ReplaceFile(backup_path, backup_text, /*owner_only=*/true)) {
      log::Infof("back up %s failed %s", backup_path.c_str(), err.message().c_str());
      KeepForNextRun(tagged_name);
      return;
    }
    backup_written = true;
    log::Infof("back up %s OK", backup_path.c_str());
  }
  if (!groups.per_start.empty()) {
    auto appended = AppendPerStart(per_start_path, groups.per_start, filing);
    if (!appended.ok()) {
      log::Infof("write %s failed %s", per_start_path.c_str(), appended.error().message().c_str());
      if (backup_written) TakeBackBackup(backup_path);
      KeepForNextRun(tagged_name);
      return;
    }
    if (appended.value()) log::Infof("write %s OK", per_start_path.c_str());
    else log::Infof("write %s OK, filed by an earlier run", per_start_path.c_str());
  }
  RemoveTaggedList(tagged_path);
}

void CleanAllPlugins() {
  for (const auto& [name_space, stage] : kFiledLists) CleanPlugins(name_space, stage);
}

}  // namespace brivel::plugin
