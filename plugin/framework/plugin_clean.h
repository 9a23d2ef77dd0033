// Per-instance state of the framework: failure records of Main plugins and
// their retry, and the filing of the lists a first start used. Everything
// here logs its failures and never stops the caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "plugin/framework/instance_dir.h"
#include "plugin/framework/plugin.h"

namespace brivel::plugin {

// The password plugin's name: filing masks its records. The framework owns
// the name (the plugin takes it from here) because it includes no plugin.
inline constexpr std::string_view kPasswordRecordName = "Plugin_Main_Chpwd";
// The command word in Params[0] of a password record.
inline constexpr std::string_view kPasswordCommandWord = "passwd";
std::vector<std::string> PasswordPlaceholders();

// Added, with a time stamp, to the name of a damaged per-start list.
inline constexpr std::string_view kDamagedSuffix = ".damaged";
// Added, with a time stamp, to a list's name when it is kept aside because
// it does not decode or names a record the factory refuses.
inline constexpr std::string_view kRejectedSuffix = "_rejected";
// The report category of a rejected list.
inline constexpr std::string_view kListRejectedCategory = "plugin_list_error";

// Records a failed Main plugin in FAILED_PLUGIN of the instance directory,
// once per name. Other stages are ignored.
void SaveFailedPlugin(const IPlugin& plugin);
// Removes the failure record of a Main plugin. Other stages are ignored.
void DelFailedPlugin(const IPlugin& plugin);
// Runs FAILED_PLUGIN again and removes the record of every plugin that
// now succeeds.
void RetryFailedPlugin();

// Renames the list Namespace_stage of the program directory to its tagged
// name (+ "_del"), replacing an older tagged file.
void TagPluginToDelete(std::string_view Namespace, std::string_view stage);
// Tags PRE_Main, GSHELL_Main, POST_Main, CUSTOMIZED_Main and IsoInit.
void TagAllPluginsToDelete();

// Finishes a first start that ended while its lists were being tagged or
// filed (a kill, a power cut, a restart): when some of the five lists are
// tagged and no new first start is due (PRE_Main and POST_Main are not both
// untagged), tags the ones still untagged, which ran in that first start.
// Returns whether tagged lists of a first start wait to be filed.
bool FinishFirstStartTagging();

// Files a tagged list. A list that does not decode or names a record the
// factory refuses never ran: it is not filed but kept aside in the
// instance directory as the list's name + kRejectedSuffix + the time stamp
// (password records masked where it decodes), with an error record.
// Otherwise its per-start records are appended to PERSTART_Main
// and the others backed up under a time-stamped name, both in the instance
// directory, before the tagged file leaves the program directory. When a
// write fails the tagged file stays, without a backup, and is filed at the
// next run. A PERSTART_Main that no longer decodes is renamed to
// PERSTART_Main + kDamagedSuffix + the time stamp and a new one is started.
void CleanPlugins(std::string_view Namespace, std::string_view stage);
// Files the five tagged lists, in the order of TagAllPluginsToDelete.
void CleanAllPlugins();

// "_YYYY_MM_DD-hh_mm_ss" of the local time of `t`.
std::string BackupTimeStamp(platform::TimePoint t);

}  // namespace brivel::plugin
